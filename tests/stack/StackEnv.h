// Test helper for the local hosting stack started by tests/stack/stack.sh: reads its stack.env,
// runs SQL through the mariadb client and puts offices, clients and documents in place.
// Header-only; see tests/stack/README.md for the keys.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ProcessInfo.h"
#include "TestSystem.h"

namespace vk::stack {

// One result row; a NULL value is std::nullopt (so is a text that reads "NULL": the client's
// batch output cannot tell them apart).
using Row = std::vector<std::optional<std::string>>;

class StackEnv {
public:
    // Reads $VK_STACK_DIR/stack.env.
    static StackEnv load()
    {
        const std::string dir = vk::testsys::GetEnv("VK_STACK_DIR");
        if (dir.empty())
            throw std::runtime_error("VK_STACK_DIR is not set: run the test under ctest (fixture vk_stack)");
        return StackEnv(std::string(dir) + "/stack.env");
    }

    // Reads a stack.env or install-NAME.env file.
    explicit StackEnv(const std::string& envFile)
    {
        std::ifstream in(envFile);
        if (!in)
            throw std::runtime_error("cannot read " + envFile + ": is the stack running?");
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (eq != std::string::npos && eq > 0)
                values_[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }

    const std::string& get(const std::string& key) const
    {
        const auto it = values_.find(key);
        if (it == values_.end())
            throw std::runtime_error("stack.env has no " + key);
        return it->second;
    }
    int port(const std::string& key) const { return std::stoi(get(key)); }

    std::string base() const { return get("VK_BASE"); }      // "localhost:PORT/vk"
    std::string url() const { return get("VK_URL"); }        // "https://localhost:PORT/vk/"
    std::string caFile() const { return get("VK_CA_FILE"); }
    std::string webroot() const { return get("VK_WEBROOT"); }

    // Makes OpenSSL (and curl) trust the stack's CA and nothing from the system's folder.
    void trustTestCa() const
    {
        vk::testsys::SetEnv("SSL_CERT_FILE", caFile());
        vk::testsys::UnsetEnv("SSL_CERT_DIR");
    }

    // Runs SQL (one or more statements) on the app database; returns the rows of the last result
    // that has any. Throws with the client's message when the database refuses.
    std::vector<Row> query(const std::string& sql) const
    {
        TempFile input("sql");
        TempFile errors("err");
        input.write(sql);
        const std::string cmd = get("VK_MYSQL") + " --batch --skip-column-names < " + input.path + " 2> " + errors.path;
        const vk::testsys::TRunResult r = vk::testsys::RunShell(cmd);
        if (r.Status != 0)
            throw std::runtime_error("SQL failed: " + errors.read() + "\nSQL: " + sql);
        return parseBatch(r.Out);
    }

    // The first value of the first row ("" when there is none or it is NULL).
    std::string scalar(const std::string& sql) const
    {
        const auto rows = query(sql);
        if (rows.empty() || rows[0].empty() || !rows[0][0])
            return {};
        return *rows[0][0];
    }

    // A text as an SQL literal that no content can break out of.
    static std::string quote(std::string_view text)
    {
        static const char hex[] = "0123456789abcdef";
        std::string s = "_utf8mb4 X'";
        for (unsigned char c : text) {
            s += hex[c >> 4];
            s += hex[c & 15];
        }
        return s + "'";
    }

    // A new office (upper-cased by the package's trigger); returns its number.
    long long addOffice(std::string_view name, std::string_view password, bool active = true) const
    {
        return insertPerson(name, password, "NULL", active);
    }

    // A new client of an office; returns its number.
    long long addClient(long long officeId, std::string_view name, std::string_view password, bool active = true) const
    {
        return insertPerson(name, password, std::to_string(officeId), active);
    }

    // A new document of a client, its bytes stored as files/<id>.png; returns its number.
    // loadTime in the database's form "YYYY-MM-DD HH:MM:SS"; none means now.
    long long addDocument(long long clientId, std::string_view bytes,
                          std::optional<std::string_view> description = std::nullopt,
                          std::optional<std::string_view> loadTime = std::nullopt) const
    {
        const std::string id = scalar(
            "INSERT INTO trbn_documents (osoba_id, load_time, description) VALUES (" + std::to_string(clientId) + ", " +
            (loadTime ? quote(*loadTime) : std::string("NOW()")) + ", " +
            (description ? quote(*description) : std::string("NULL")) + "); SELECT LAST_INSERT_ID();");
        const long long n = std::stoll(id);
        std::ofstream out(documentPath(n), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            throw std::runtime_error("cannot write " + documentPath(n));
        return n;
    }

    // Where the package keeps a document's image.
    std::string documentPath(long long id) const { return webroot() + "/files/" + std::to_string(id) + ".png"; }

    void removeStoredFile(long long id) const { std::remove(documentPath(id).c_str()); }

    // A name no other test (thread or process) uses, for offices, clients and folders.
    static std::string uniqueName(std::string_view prefix)
    {
        static std::atomic<unsigned> counter{0};
        static const unsigned salt = std::random_device{}();
        std::ostringstream s;
        s << prefix << '_' << CurrentProcessId() << '_' << std::hex << salt << '_' << std::dec << counter++;
        return s.str();
    }

private:
    // A file in a folder of its own, both removed with it; the same path for the Linux side's tools.
    struct TempFile {
        std::string dir;
        std::string path;
        explicit TempFile(const char* tag)
            : dir(vk::testsys::MakeTempFolder(std::string("stackenv-") + tag)), path(dir + "/" + tag)
        {
        }
        ~TempFile() { vk::testsys::RemoveTempFolder(dir); }
        TempFile(const TempFile&) = delete;
        TempFile& operator=(const TempFile&) = delete;
        void write(const std::string& text) const
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text;
        }
        std::string read() const
        {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }
    };

    long long insertPerson(std::string_view name, std::string_view password, const std::string& owner, bool active) const
    {
        return std::stoll(scalar("INSERT INTO trbn_osoby (nazwa, haslo, owner_id, active, create_time) VALUES (" +
                                 quote(name) + ", PASSWORD(" + quote(password) + "), " + owner + ", " +
                                 (active ? "1" : "0") + ", NOW()); SELECT LAST_INSERT_ID();"));
    }

    // The client's batch form: tab-separated, with \t \n \\ \0 escaped, NULL for null.
    static std::vector<Row> parseBatch(const std::string& out)
    {
        std::vector<Row> rows;
        Row row;
        std::string cell;
        bool any = false;
        auto endCell = [&] {
            if (cell == "NULL")
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(cell);
            cell.clear();
        };
        for (size_t i = 0; i < out.size(); ++i) {
            const char c = out[i];
            any = true;
            if (c == '\t') {
                endCell();
            } else if (c == '\n') {
                endCell();
                rows.push_back(std::move(row));
                row.clear();
                any = false;
            } else if (c == '\\' && i + 1 < out.size()) {
                const char e = out[++i];
                cell += e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e;
            } else {
                cell += c;
            }
        }
        if (any) {
            endCell();
            rows.push_back(std::move(row));
        }
        return rows;
    }

    std::map<std::string, std::string> values_;
};

} // namespace vk::stack
