// Runs the curl command line against the local hosting stack, for tests that must not depend on
// the plug-in's own HTTPS client. Header-only.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TestSystem.h"

namespace vk::stack {

struct CurlResult {
    int exitCode = -1;   // curl's own exit code (0 ok, 60 certificate, 56 proxy refused, ...)
    int status = 0;      // HTTP status of the last answer (0 when none)
    std::string headers; // header blocks of every answer, as received
    std::string body;

    // The value of a header of the last answer ("" when absent); the name is matched
    // case-insensitively.
    std::string header(std::string_view name) const
    {
        std::string value;
        size_t pos = 0;
        while (pos < headers.size()) {
            size_t end = headers.find('\n', pos);
            if (end == std::string::npos)
                end = headers.size();
            std::string line = headers.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind("HTTP/", 0) == 0)
                value.clear(); // a new answer starts
            const auto colon = line.find(':');
            if (colon == name.size() && equalNoCase(std::string_view(line).substr(0, colon), name)) {
                size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ')
                    ++v;
                value = line.substr(v);
            }
            pos = end + 1;
        }
        return value;
    }

private:
    static bool equalNoCase(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
};

// Quotes one argument for /bin/sh.
inline std::string shellQuote(std::string_view s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// curl ARGS... with the body in a file (so any bytes pass) and the CA trusted; no proxy from the
// environment. `body` null means a GET.
inline CurlResult runCurl(const std::string& caFile, const std::vector<std::string>& args,
                          const std::string* body = nullptr)
{
    struct Tmp {
        std::string dir;
        std::string path;
        Tmp() : dir(vk::testsys::MakeTempFolder("curl")), path(dir + "/data") {}
        ~Tmp() { vk::testsys::RemoveTempFolder(dir); }
        std::string read() const
        {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }
    } bodyIn, bodyOut, headersOut;

    std::string cmd = "curl -sS --noproxy '' --max-time 120 --cacert " + shellQuote(caFile) +
                      " -o " + bodyOut.path + " -D " + headersOut.path + " -w '%{http_code}'";
    if (body != nullptr) {
        std::ofstream(bodyIn.path, std::ios::binary) << *body;
        cmd += " -H 'Content-Type: application/json' --data-binary @" + bodyIn.path;
    }
    for (const auto& a : args) {
        // Two appends: GCC 12's -Wrestrict misreads " " + std::string at -O2.
        cmd += ' ';
        cmd += shellQuote(a);
    }
    cmd += " 2>/dev/null";

    const vk::testsys::TRunResult run = vk::testsys::RunShell(cmd);

    CurlResult r;
    r.exitCode = run.Status;
    r.status = std::atoi(run.Out.c_str());
    r.headers = headersOut.read();
    r.body = bodyOut.read();
    return r;
}

} // namespace vk::stack
