// Every limit of the core layer that refuses or cuts input, in one place, so
// that the list of what the program does not accept can be checked against
// the code. Each line says what happens at the limit; the module named there
// enforces it, and its messages and tests are built from the constant.
// Constants only: usable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tidecaster::limits {

// JSON text (JsonCodec::parse): deeper nesting of arrays and objects fails
// "Nesting deeper than 512 levels".
inline constexpr int kMaxJsonDepth = 512;
// A longer number fails "Number is too long".
inline constexpr std::size_t kMaxJsonNumberChars = 1000;
// The tree of a text may take this many bytes of memory per byte of text plus
// the allowance below; a text that needs more fails "JSON text needs more
// than 32 bytes of memory per byte" (a text of empty objects would take some 35).
inline constexpr std::size_t kMaxJsonTreeBytesPerInputByte = 32;
inline constexpr std::size_t kMaxJsonTreeAllowanceBytes = 1 << 20;

// Every file is read with a cap of its own (files::readRegular); a larger one
// fails "File is too large (N bytes): P". The data files' caps are in
// poller/limits.h.

// "tidecaster.json" (ConfigStore): a larger file stops the start.
inline constexpr std::int64_t kMaxConfigFileBytes = 16 << 20;
// A file of the older layout copied in once (TidecasterMain::copyLegacy): a
// larger one stops the start; none is larger than a delivery state.
inline constexpr std::int64_t kMaxLegacyFileBytes = std::int64_t{1} << 30;

// A kept file that cannot be read is moved aside rather than overwritten
// (files::setAside): to its name + ".unreadable", else that + "-2", "-3", ...;
// when this many names are all taken, the move fails "Cannot move P aside:
// ..." and so does the start.
inline constexpr int kMaxSetAsideCopies = 100;

// A write through a symbolic link (files::replaceAtomically) follows at most
// this many links in a row, as the kernel does when it opens a path
// (MAXSYMLINKS); a longer chain fails "Cannot follow the symbolic link P: Too
// many levels of symbolic links".
inline constexpr int kMaxLinkHops = 40;

// A feed's polling interval (AppConfig::parse): outside these, the
// configuration is refused with "Polling interval must be between 60 and
// 86400 seconds". The admin page's form repeats both.
inline constexpr int kMinPollIntervalSeconds = 60;
inline constexpr int kMaxPollIntervalSeconds = 86'400;

// The admin password (TidecasterMain::parseArguments): a longer one is a
// command-line error, "Password must be at most 512 bytes". The sign-in
// body's cap (admin/limits.h) leaves room for every accepted one.
inline constexpr std::size_t kMaxPasswordBytes = 512;

// A message of the XML library kept by XmlErrorCapture: a longer one is cut
// before a character.
inline constexpr std::size_t kMaxXmlMessageBytes = 512;

}  // namespace tidecaster::limits
