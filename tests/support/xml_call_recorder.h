// XmlCallRecorder: every call an XML parser makes on its sink, as one text each, so two
// parsers can be compared; neighbouring character data is joined, since parsers may split it
// anywhere.
#pragma once

#include "xlsx_xml.h"

#include <string>
#include <vector>

class XmlCallRecorder final : public xlsx::XmlSink {
public:
    std::vector<std::string> calls;
    void start(const char* name, const char** atts) override
    {
        std::string c = std::string("<") + name;
        for (; *atts; atts += 2)
            c += std::string(" ") + atts[0] + "=[" + atts[1] + "]";
        calls.push_back(c);
    }
    void end(const char* name) override { calls.push_back(std::string("</") + name); }
    void text(const char* s, int len) override
    {
        if (calls.empty() || calls.back().rfind("T:", 0) != 0)
            calls.emplace_back("T:");
        calls.back().append(s, size_t(len));
    }
};
