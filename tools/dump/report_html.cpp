/*
 * Builds the report page by filling the four marks of a template with the policy, the style, the
 * run's JSON and the script. The policy is made first, from digests of the very style and script
 * texts that go in, so the browser admits those two inline elements by their content. The JSON is
 * escaped on its way in, since it lands inside a script element.
 */
#include "tools/dump/report_html.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include "tools/dump/report_assets.h"

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace {

// The CSP source of an inline element: 'sha256-' and the text's digest in base64.
std::string hashSource(std::string_view text) {
    std::unique_ptr<AVSHA, decltype(&av_free)> sha(av_sha_alloc(), &av_free);
    std::uint8_t digest[32];
    av_sha_init(sha.get(), 256);
    av_sha_update(sha.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    av_sha_final(sha.get(), digest);
    // 32 bytes become 44 base64 characters, and the macro counts the closing NUL too: 45.
    char encoded[AV_BASE64_SIZE(sizeof digest)];
    av_base64_encode(encoded, sizeof encoded, digest, sizeof digest);
    return std::string("'sha256-") + encoded + "'";
}

}  // namespace

std::string scriptSafeJson(const nlohmann::json& value) {
    const std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    std::string safe;
    safe.reserve(text.size());
    for (const char c : text) {
        if (c == '<') safe += "\\u003c";
        else if (c == '>') safe += "\\u003e";
        else if (c == '&') safe += "\\u0026";
        else safe += c;
    }
    return safe;
}

std::string reportPage(const nlohmann::json& run) {
    const std::string_view style = kReportStyle;
    const std::string_view script = kReportScript;
    const std::string csp = "default-src 'none'; img-src data:; style-src " + hashSource(style) + "; script-src " +
                            hashSource(script) + "; base-uri 'none'; form-action 'none'";
    // Each mark once, in this order; what goes in is not searched again.
    const std::pair<std::string_view, std::string> fills[] = {{"@CSP@", csp},
                                                              {"@STYLE@", std::string(style)},
                                                              {"@DATA@", scriptSafeJson(run)},
                                                              {"@SCRIPT@", std::string(script)}};
    const std::string_view page = kReportPage;
    std::string out;
    std::size_t at = 0;
    for (const auto& [mark, text] : fills) {
        const std::size_t found = page.find(mark, at);
        // A mark not found after the previous one ends the filling: the rest of the template,
        // later marks included, goes out as it stands.
        if (found == std::string_view::npos) break;
        out.append(page.substr(at, found - at));
        out += text;
        at = found + mark.size();
    }
    out.append(page.substr(at));
    return out;
}
