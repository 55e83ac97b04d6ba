#pragma once

#include <string>

// An exception that carries, beside its fixed message, a detail for the operator (why it
// happened, what to do). The error box shows it as the box's detailed text.
class ErrorDetail {
public:
    virtual ~ErrorDetail() = default;
    virtual const std::string& Detail() const noexcept = 0;
};
