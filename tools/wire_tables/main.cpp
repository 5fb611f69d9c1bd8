// Writes the wire's fields as a Lua or JavaScript table, from protocol/'s own
// description, for the Wireshark dissector and the report page: neither of
// them spells an offset, a bit or a status of its own.
//   botlink-wire-tables lua|js            prints the table
//   botlink-wire-tables lua|js BODY OUT   writes OUT: the table, then BODY
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "protocol/names.h"
#include "protocol/packets.h"
#include "protocol/recording_format.h"
#include "protocol/wire.h"

namespace {

// One plain number type for sizes, offsets, bits and enum values, so that a single loop can print
// them all.
struct Field {
    // Printed without quotes as a key in both languages, so it must be a valid identifier in Lua
    // and in JavaScript.
    const char* name;
    std::size_t value;
};

// Every number either reader needs, under its name in protocol/ without the k.
constexpr Field kFields[] = {
    {"linkType", recording::kLinkType},
    {"packetHeaderSize", recording::kPacketHeaderSize},
    {"packetDirectionOffset", recording::kPacketDirectionOffset},
    {"packetOriginOffset", recording::kPacketOriginOffset},
    {"packetCycleOffset", recording::kPacketCycleOffset},
    {"toClient", static_cast<std::size_t>(recording::Direction::toClient)},
    {"carriedOver", static_cast<std::size_t>(recording::Origin::carriedOver)},
    {"greetingSize", wire::kGreetingSize},
    {"greetingMagicOffset", wire::kGreetingMagicOffset},
    {"greetingMagicSize", wire::kGreetingMagicSize},
    {"greetingVersionOffset", wire::kGreetingVersionOffset},
    {"loginSize", wire::kLoginSize},
    {"loginTeamOffset", wire::kLoginTeamOffset},
    {"loginStudentOffset", wire::kLoginStudentOffset},
    {"textFieldSize", wire::kTextFieldSize},
    {"commandSize", wire::kCommandSize},
    {"commandDriveOffset", wire::kCommandDriveOffset},
    {"commandRequestOffset", wire::kCommandRequestOffset},
    {"replyFixedSize", wire::kReplyFixedSize},
    {"replyMaxSize", wire::kReplyMaxSize},
    {"replyStatusOffset", wire::kReplyStatusOffset},
    {"replyTypeOffset", wire::kReplyTypeOffset},
    {"replyBotsOffset", wire::kReplyBotsOffset},
    {"botRecordSize", wire::kBotRecordSize},
    {"botXOffset", wire::kBotXOffset},
    {"botYOffset", wire::kBotYOffset},
    {"botAngleOffset", wire::kBotAngleOffset},
    {"botSensorsOffset", wire::kBotSensorsOffset},
    {"replyBallXOffset", wire::kReplyBallXOffset},
    {"replyBallYOffset", wire::kReplyBallYOffset},
    {"replyPayloadOffset", wire::kReplyPayloadOffset},
    {"videoSetupSize", wire::kVideoSetupSize},
    {"botCount", wire::kBotCount},
    {"sensorCount", wire::kSensorCount},
    {"typeVideoChunk", wire::kTypeVideoChunk},
    {"typeVideoSetup", wire::kTypeVideoSetup},
    {"requestVideo", wire::kRequestVideo},
    {"kickBit", wire::kKickBit},
    {"reverseBit", wire::kReverseBit},
    {"speedAShift", wire::kSpeedAShift},
    {"speedMask", wire::kSpeedMask},
    {"speedAMask", wire::kSpeedMask << wire::kSpeedAShift},
    {"refereeIdle", wire::kRefereeIdle},
};

// Placed behind a one-line comment sign in either language, so it must not contain a line break.
constexpr char kNotice[] = "The wire's fields, written by the build from protocol/: edit those, not this.";

// protocol/'s names for people, in words: "held-by-other" -> "held by other".
std::string words(std::string name) {
    for (char& c : name)
        if (c == '-') c = ' ';
    return name;
}

// Writes one nested table from code to name, with last included. The codes are spelled out as keys
// because a Lua list would otherwise start at 1, not 0. nameOf is called for each code from 0 to
// last, gaps included, and last must fit in a byte.
template <typename NameOf>
void luaNames(std::ostream& out, const char* table, int last, NameOf nameOf) {
    out << "    " << table << " = {\n";
    for (int code = 0; code <= last; ++code)
        out << "        [" << code << "] = \"" << words(nameOf(static_cast<std::uint8_t>(code))) << "\",\n";
    out << "    },\n";
}

// Prints the numbers, then the names of the statuses and requests. The table is a local without a
// return, so a BODY that follows in the same file can use it as wire.
void lua(std::ostream& out) {
    out << "-- " << kNotice << "\nlocal wire = {\n";
    for (const Field& field : kFields) out << "    " << field.name << " = " << field.value << ",\n";
    int lastStatus = 0;
// The map expands to one assignment per status, and the last one stands. Its final entry must
// therefore have the highest value: entries 0, 1 and 2 leave 2, and luaNames() then writes codes 0
// to 2.
#define WIRE_STATUS_LAST(constant, value, name, answer) lastStatus = value;
    WIRE_STATUS_MAP(WIRE_STATUS_LAST)
#undef WIRE_STATUS_LAST
    luaNames(out, "statuses", lastStatus, [](std::uint8_t code) { return std::string(wire::statusName(code)); });
    // The request names end at kRequestVideo; a request with a higher code would not be listed.
    luaNames(out, "requests", wire::kRequestVideo, wire::requestName);
    out << "}\n";
}

// Prints the numbers alone, without the names that lua() adds. "use strict" has to be the first
// statement to cover the whole script, BODY included; in strict mode, assigning to a field of the
// frozen object throws.
void javaScript(std::ostream& out) {
    out << "\"use strict\";\n// " << kNotice << "\nconst wire = Object.freeze({\n";
    for (const Field& field : kFields) out << "  " << field.name << ": " << field.value << ",\n";
    out << "});\n";
}

bool writeWithBody(const std::string& table, const char* bodyPath, const char* outPath) {
    std::ifstream body(bodyPath, std::ios::binary);
    // Checked before OUT is opened, since opening truncates it: an unreadable BODY leaves an
    // existing OUT as it was.
    if (!body) return false;
    std::ofstream out(outPath, std::ios::binary);
    // Both streams are binary, so BODY's bytes are copied without any change of line ends.
    // Inserting a buffer that yields no characters sets the stream's fail bit, so an empty BODY
    // counts as a failure.
    out << table << body.rdbuf();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    // A string_view, so that the comparisons below look at the text and not at pointers.
    const std::string_view format = argc > 1 ? argv[1] : "";
    // BODY and OUT come together or not at all: argc is 2 or 4, and 3 gets the usage text.
    if ((format != "lua" && format != "js") || (argc != 2 && argc != 4)) {
        std::fprintf(stderr, "usage: botlink-wire-tables lua|js [BODY OUT]\n");
        return 2;
    }
    // Built in memory first, so that printing and writing to a file share the same text.
    std::ostringstream table;
    if (format == "lua") lua(table);
    else javaScript(table);
    if (argc == 2) {
        std::cout << table.str();
        return 0;
    }
    if (writeWithBody(table.str(), argv[2], argv[3])) return 0;
    // One message for either file, as writeWithBody() does not tell which one failed. The exit
    // code is 1 here and 2 for wrong arguments.
    std::fprintf(stderr, "botlink-wire-tables: cannot write %s from %s\n", argv[3], argv[2]);
    return 1;
}
