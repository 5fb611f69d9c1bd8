/*
 * Fills in HttpPage for builds without an HTTP server: construction fails with the reason, so
 * publish() has nothing to do.
 */
#include "sim/http_page.h"

#include <stdexcept>

class HttpPage::Impl {};

std::string HttpPage::unavailable() {
    return "--http is not available in this build: Debian's cpp-httplib is built for Linux only";
}

HttpPage::HttpPage(const std::string&, std::uint16_t, const Scenario&, Ask, EventLog&) {
    throw std::runtime_error(unavailable());
}

HttpPage::~HttpPage() = default;

void HttpPage::publish(Snapshot) {}
