// BotResultText: one short English text for every result code. A switch over
// the codes, so that the compiler names any code without a case and refuses
// two codes of one value.
#include "botlink/botlink.h"

namespace {

// The codes again, as a type that holds any ResultCode: a switch over it sees
// every value the caller may pass.
enum class Code : ResultCode {
#define BOTLINK_RESULT_CODE(name, value, text) name = value,
    BOTLINK_RESULT_MAP(BOTLINK_RESULT_CODE)
#undef BOTLINK_RESULT_CODE
};

}  // namespace

extern "C" BOTLINK_API const char* BotResultText(ResultCode code) {
    switch (static_cast<Code>(code)) {
#define BOTLINK_RESULT_TEXT(name, value, text) \
  case Code::name: return text;
        BOTLINK_RESULT_MAP(BOTLINK_RESULT_TEXT)
#undef BOTLINK_RESULT_TEXT
    }
    return "unknown result code";
}
