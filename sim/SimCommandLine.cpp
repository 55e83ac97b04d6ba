/*
 * Turns the argument list into simulator settings and holds the usage text. Two local tables map
 * option names to actions: one for options that need a value, one for plain flags. A single loop
 * splits each argument, finds its action and runs it, and the actions write straight into the
 * result that is returned. The small parsers above the tables check text and report failure as
 * false, which the loop turns into an error message and an early return. Arguments act strictly
 * from left to right, so where two of them set the same field, the later one wins.
 */
#include "sim/SimCommandLine.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <functional>
#include <map>

namespace sim {

namespace {

// Accepts 0 to INT_MAX and leaves value untouched on failure. Reading into a long long lets
// 2147483648 parse and then fail the range test, while a number too big even for that type is
// reported through ec.
bool ParseCount(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // from_chars skips no blanks and takes no "+", and it stops quietly at the first character
    // that does not fit. Comparing ptr with end is what refuses "50ms".
    if (text.empty() || ec != std::errc() || ptr != end || v < 0 || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

bool ParseHex(const std::string& text, std::string& bytes) {
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        // The cast matters: isxdigit is undefined for negative values, which a plain char above
        // 0x7F can have.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    // Blanks are gone by now, so pairs form across them: "0 0f f" gives the two bytes 00 and ff.
    // An odd count would leave half a byte, and a text without digits is refused as well.
    if (digits.empty() || digits.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return true;
}

// Splits NAME.EXT:SIZE at the first colon. The size stays text and is not checked here, so
// "A.TXT:abc" passes.
bool ParseCardFile(const std::string& text, CardFile& file) {
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    file.sizeText = colon == std::string::npos ? "" : text.substr(colon + 1);
    const auto dot = name.rfind('.');
    // The last dot separates the extension, and its index equals the name length. For "README.TXT"
    // dot is 6 and the extension has 10 - 6 - 1 = 3 characters. "A.B.C" gives name "A.B" and
    // extension "C".
    if (dot == std::string::npos || dot == 0 || dot > 8 || name.size() - dot - 1 > 3 ||
        dot + 1 == name.size())
        return false;
    file.name = name.substr(0, dot);
    file.ext = name.substr(dot + 1);
    return true;
}

// An empty text succeeds with an empty card. On a bad entry the card keeps the entries before it,
// so the content counts only when true is returned.
bool ParseCard(const std::string& text, std::vector<CardFile>& card) {
    card.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        CardFile file;
        if (!ParseCardFile(text.substr(start, comma - start), file)) return false;
        card.push_back(std::move(file));
        // After the last entry this passes the end and stops the loop. A trailing comma is
        // therefore tolerated, while an empty entry before another one fails for lack of a dot.
        start = comma + 1;
    }
    return true;
}

// "COMMAND:MS:TEXT": after the command line COMMAND (empty: the empty line), TEXT MS ms later.
bool ParseLineAfter(const std::string& text, LineAfter& after) {
    const auto first = text.find(':');
    if (first == std::string::npos) return false;
    const auto second = text.find(':', first + 1);
    if (second == std::string::npos) return false;
    after.command = text.substr(0, first);
    // Only the first two colons separate, so TEXT may hold more of them but COMMAND none:
    // "VR:50:a:b" gives command "VR", delay 50 and text "a:b".
    after.text = text.substr(second + 1);
    return ParseCount(text.substr(first + 1, second - first - 1), after.delayMs);
}

} // namespace

// Stops at the first bad argument with error set; settings made before it stay in the result, so
// error has to be looked at first. The help and version flags do not end parsing, and a bad
// argument after them is still reported.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    SimOptions& o = result.options;

    using Setter = std::function<bool(const std::string&)>;
    const std::map<std::string, Setter, std::less<>> valued = {
        {"--link",
         [&](const std::string& v) {
             o.linkPath = v;
             return !v.empty();
         }},
        {"--transcript",
         [&](const std::string& v) {
             o.transcriptPath = v;
             return !v.empty();
         }},
        {"--card", [&](const std::string& v) { return ParseCard(v, o.card); }},
        {"--update",
         [&](const std::string& v) {
             static const std::map<std::string, UpdateAnswer, std::less<>> modes = {
                 {"accept", UpdateAnswer::Accept},
                 {"refuse", UpdateAnswer::Refuse},
                 {"silent", UpdateAnswer::Silent}};
             const auto it = modes.find(v);
             if (it == modes.end()) return false;
             o.update = it->second;
             return true;
         }},
        {"--delay", [&](const std::string& v) { return ParseCount(v, o.replyDelayMs); }},
        {"--line-end",
         [&](const std::string& v) {
             static const std::map<std::string, LineEnd, std::less<>> ends = {
                 {"cr", LineEnd::Cr}, {"crlf", LineEnd::CrLf}, {"lfcr", LineEnd::LfCr}};
             const auto it = ends.find(v);
             if (it == ends.end()) return false;
             o.lineEnd = it->second;
             return true;
         }},
        {"--prefix",
         [&](const std::string& v) {
             o.prefix = v;
             return true;
         }},
        {"--hangup-after", [&](const std::string& v) { return ParseCount(v, o.hangupAfterCommands); }},
        {"--garbage-every", [&](const std::string& v) { return ParseCount(v, o.garbageEveryMs); }},
        {"--garbage-hex", [&](const std::string& v) { return ParseHex(v, o.garbage); }},
        {"--version-text",
         [&](const std::string& v) {
             o.versionText = v;
             return true;
         }},
        {"--line-after",
         [&](const std::string& v) {
             LineAfter after;
             if (!ParseLineAfter(v, after)) return false;
             // Appends, unlike the other setters, which replace what an earlier use stored.
             o.linesAfter.push_back(std::move(after));
             return true;
         }},
        {"--accept-text",
         [&](const std::string& v) {
             o.acceptText = v;
             return true;
         }},
        {"--refuse-text",
         [&](const std::string& v) {
             o.refuseText = v;
             // Giving a refusal text also switches the answer to refusing, but a later --update
             // still overrides that.
             o.update = UpdateAnswer::Refuse;
             return true;
         }},
        {"--long-refusal",
         [&](const std::string& v) {
             int length = 0;
             // With N = 265, 265 - 256 = 9 bytes follow the first 256, exactly the length of "OK
             // UPDATE".
             if (!ParseCount(v, length) || length < 17) return false; // "?REFUSED" + "OK UPDATE"
             o.refuseText = LongRefusal(static_cast<std::size_t>(length));
             o.update = UpdateAnswer::Refuse;
             return true;
         }},
    };
    const std::map<std::string, std::function<void()>, std::less<>> flags = {
        {"--help", [&] { result.help = true; }},
        {"--version", [&] { result.version = true; }},
        {"--no-card", [&] { o.cardState = CardState::NoCard; }},
        {"--card-busy", [&] { o.cardState = CardState::Busy; }},
        {"--echo", [&] { o.echo = true; }},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto eq = arg.find('=');
        // Without "=" eq is npos and the whole argument is the name. Only the first "=" splits, so
        // a value may contain further ones.
        const std::string name = arg.substr(0, eq);
        if (const auto flag = flags.find(name); flag != flags.end()) {
            if (eq != std::string::npos) {
                result.error = "option " + name + " takes no value";
                return result;
            }
            flag->second();
            continue;
        }
        const auto option = valued.find(name);
        if (option == valued.end()) {
            result.error = "unknown option: " + arg;
            return result;
        }
        std::string value;
        if (eq != std::string::npos) {
            // "--prefix=" passes an empty value on; whether that is acceptable is up to the
            // setter.
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // Advancing i keeps the value from being read as an option. The next argument is taken
            // whatever it looks like: "--link --echo" sets the path to "--echo".
            value = args[++i];
        } else {
            result.error = "option " + name + " needs a value";
            return result;
        }
        if (!option->second(value)) {
            result.error = "bad value for " + name + ": \"" + value + "\"";
            return result;
        }
    }
    return result;
}

std::string UsageText(std::string_view program) {
    std::string text = "Usage: ";
    text += program;
    // The literal starts with a blank to part it from the program name. It ends at the first
    // closing parenthesis directly followed by a double quote, so the text must not contain that
    // pair. Nothing ties it to the option tables, so a new option has to be added in both places.
    text += R"( [OPTION]...
Simulated Tessaro device on a pseudo-terminal. Prints the path of the terminal that the tool opens
as its serial port on the first line of standard output, then answers command lines until SIGINT or
SIGTERM, or until it hangs up (--hangup-after).

  --link PATH           symlink to the terminal, replaced atomically if it exists
  --transcript PATH     append a transcript (received bytes, commands, sent lines) to PATH
  --card LIST           files on the card instead of the default card: comma-separated
                        NAME.EXT or NAME.EXT:SIZE (NAME up to 8, EXT up to 3 characters);
                        an empty LIST is an empty card
  --no-card             answer "SD DIR" with "SD DIR NOCARD?"
  --card-busy           answer "SD DIR" with "SD DIR CARDBUSY?"
  --update MODE         answer "SD UPD": accept (default: accept a file on the card, refuse
                        others), refuse, or silent (no answer)
  --delay MS            wait MS milliseconds before each reply (default 0)
  --echo                send every command line back before its reply
  --line-end END        end of every line sent: cr (default), crlf or lfcr
  --prefix TEXT         put TEXT in front of every reply line, e.g. "> "
  --hangup-after N      hang up (close the terminal, as when unplugged) when N command lines
                        have arrived; the N-th is not answered
  --garbage-every MS    send garbage bytes every MS milliseconds
  --garbage-hex HEX     the garbage bytes as hex digits, e.g. "00ff2a0d"
  --version-text TEXT   "VR" answers "VR TEXT" (default 2.10)
  --accept-text TEXT    the line that accepts an update (default "OK UPDATE")
  --line-after COMMAND:MS:TEXT
                        also send the line TEXT, of its own accord, MS milliseconds after the
                        command line COMMAND (empty: the empty line); may be given again
  --refuse-text TEXT    refuse every update with the line TEXT (default "?REFUSED")
  --long-refusal N      refuse every update with a line of N (at least 17) bytes: "?REFUSED",
                        dots, and "OK UPDATE" at its end; with 265 the part after the first
                        256 bytes reads as an acceptance
  --version             show the version and exit
  --help                show this text and exit

Options also take their value after "=", e.g. --delay=50. Exit status: 0 when stopped by a signal
or after a hang-up, 1 when the terminal cannot be set up, 2 for a bad option.
)";
    return text;
}

} // namespace sim
