// The report page's template, style and script, from tools/dump/report/,
// embedded when botlink-dump is built.
#pragma once

extern const char kReportPage[];
extern const char kReportStyle[];
extern const char kReportScript[];
