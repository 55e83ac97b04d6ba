// Command line of the tessaro-sim executable, parsed into SimOptions.
//
// Options take their value as the next argument or after "=" (--delay 50, --delay=50):
//
//   --link PATH             symlink to the slave side, replaced atomically if it exists
//   --transcript PATH       append the transcript to this file
//   --card LIST             the card's files instead of the default card: comma-separated
//                           NAME.EXT or NAME.EXT:SIZE (NAME up to 8, EXT up to 3 characters);
//                           an empty LIST is an empty card
//   --no-card               "SD DIR" answers "SD DIR NOCARD?"
//   --card-busy             "SD DIR" answers "SD DIR CARDBUSY?"
//   --update MODE           accept (default), refuse or silent
//   --delay MS              wait MS milliseconds before each reply
//   --echo                  send every command line back before its reply
//   --line-end END          cr (default), crlf or lfcr: the end of every line sent
//   --prefix TEXT           put TEXT in front of every reply line (e.g. "> ")
//   --hangup-after N        hang up when N command lines have arrived
//   --garbage-every MS      send garbage every MS milliseconds
//   --garbage-hex HEX       the garbage bytes, as hex digits (blanks allowed), e.g. "00ff0d"
//   --version-text TEXT     "VR" answers "VR " + TEXT (default 2.10)
//   --accept-text TEXT      the line that accepts an update (default "OK UPDATE")
//   --line-after C:MS:TEXT  also send TEXT MS ms after the command line C ("" the empty line);
//                           may be given again
//   --refuse-text TEXT      the line that refuses an update with --update refuse (default
//                           "?REFUSED")
//   --long-refusal N        refuse every update with LongRefusal(N): "?REFUSED", dots, and
//                           "OK UPDATE" at its end (N = 265: a tail that reads as an acceptance)
//   --version               print the version and exit
//   --help                  print the usage and exit

#pragma once

#include "sim/TessaroSim.h"

#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct CommandLine {
    SimOptions options;
    bool help = false;
    bool version = false;
    std::string error; // not empty: a one-line message about the first bad argument
};

// args: the arguments after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text printed by --help.
std::string UsageText(std::string_view program);

} // namespace sim
