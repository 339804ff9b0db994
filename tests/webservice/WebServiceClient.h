// Talks to the installed web service over real HTTPS (the curl command line) and reads its
// answers with RapidJSON, keeping the raw text for the escaping checks.
#pragma once

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "CurlRun.h"
#include "StackEnv.h"

namespace vk::wstest {

// A JSON string literal for any UTF-8 text.
inline std::string jstr(std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A JSON object from (name, raw JSON value) pairs, in the given order.
inline std::string jobj(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string out = "{";
    for (const auto& [name, value] : members) {
        if (out.size() > 1)
            out += ',';
        out += jstr(name) + ':' + value;
    }
    return out + "}";
}

struct Answer {
    int curlExit = -1;
    int status = 0;
    std::string contentType;
    std::string raw;
    rapidjson::Document doc;

    bool isObject() const { return doc.IsObject(); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        if (doc.IsObject())
            for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it)
                n.emplace_back(it->name.GetString(), it->name.GetStringLength());
        return n;
    }
    const rapidjson::Value* member(const char* name) const
    {
        if (!doc.IsObject())
            return nullptr;
        const auto it = doc.FindMember(name);
        return it == doc.MemberEnd() ? nullptr : &it->value;
    }
    int error() const
    {
        const auto* v = member("error");
        return v != nullptr && v->IsInt() ? v->GetInt() : -12345;
    }
    // A text member ("<absent>" / "<null>" / "<not text>" otherwise).
    std::string text(const char* name) const
    {
        const auto* v = member(name);
        if (v == nullptr)
            return "<absent>";
        if (v->IsNull())
            return "<null>";
        if (!v->IsString())
            return "<not text>";
        return std::string(v->GetString(), v->GetStringLength());
    }
    std::string errorstr() const { return text("errorstr"); }
    std::string id() const { return text("id"); }
};

class WebService {
public:
    explicit WebService(vk::stack::StackEnv env) : env_(std::move(env)) {}

    const vk::stack::StackEnv& env() const { return env_; }

    // POSTs a body to the installed service (or to another URL of the stack).
    Answer post(const std::string& body, const std::string& url = {}) const
    {
        const auto r = vk::stack::runCurl(env_.caFile(), {url.empty() ? env_.url() : url}, &body);
        Answer a;
        a.curlExit = r.exitCode;
        a.status = r.status;
        a.contentType = r.header("Content-Type");
        a.raw = r.body;
        a.doc.Parse(a.raw.c_str(), a.raw.size());
        // Whatever the request, no answer may carry the database password.
        EXPECT_EQ(a.raw.find(env_.get("VK_DB_PASS")), std::string::npos) << a.raw;
        return a;
    }

    Answer call(const std::vector<std::pair<std::string, std::string>>& members, const std::string& url = {}) const
    {
        return post(jobj(members), url);
    }

private:
    vk::stack::StackEnv env_;
};

// Runs a shell command line; returns its exit code (-1 when it did not end normally) and puts what
// it wrote to stdout (and stderr, with "2>&1" in the line) into *out.
inline int runCommand(const std::string& line, std::string* out)
{
    out->clear();
    FILE* p = ::popen(line.c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    const int st = ::pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Standard Base64 (RFC 4648), strict: returns false on anything else, line breaks included.
inline bool decodeBase64(const std::string& in, std::string& out)
{
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    if (in.size() % 4 != 0)
        return false;
    out.clear();
    out.reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + k];
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad > 0 || (v[k] = val(c)) < 0)
                    return false;
            }
        }
        const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>(n >> 16);
        if (pad < 2)
            out += static_cast<char>((n >> 8) & 255);
        if (pad < 1)
            out += static_cast<char>(n & 255);
    }
    return true;
}

} // namespace vk::wstest
