// Text from a peer (a team name, a student number) as it may be printed: in
// botsim's log and viewer and in botlink-dump's lines alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// At most the field's bytes up to the first 0; valid UTF-8 stays as it is,
// any other byte (a control byte, a byte of another code page such as
// Windows-1252's 0xFC for "ü") shows as \xFC, and a backslash as \\.
std::string printable(const char* text, std::size_t size);

// printable's text in double quotes, a quote inside it as \", so that the
// text can neither end its quotes nor its line.
std::string quotedPrintable(std::string_view text);
