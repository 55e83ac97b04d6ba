#pragma once

// The small component base the windows and the serial component share: an owner and a free
// integer Tag that holds per-component workflow state. The owner does not manage lifetime here;
// members own their components in C++.
class TComponent {
public:
    explicit TComponent(TComponent* AOwner = nullptr) : FOwner(AOwner) {}
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }

    int Tag = 0;

private:
    TComponent* FOwner;
};
