/*
 * Turns a --history text into a Location. An empty text means the default SQLite file in the
 * tool's data folder, and sqlite: takes an absolute path. A postgres URL must pass character, host
 * and libpq checks, and then gets a pending file named from a hash of its masked text.
 * maskPassword hides credentials in every message, and openFolderOf opens the tool's own folder by
 * its private rules when the file sits there.
 */
#include "history/location.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include <libpq-fe.h>

#include "files/data_home.h"
#include "history/sha256.h"
#include "history/texts.h"

namespace tolvan::history {

namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string replaceSuffix(const std::string& path, const std::string& suffix, const std::string& with)
{
    // The path must be longer than the suffix, else the suffix is only appended: /x/h.sqlite gives
    // /x/h.pending.jsonl, and /x/h.db gives /x/h.db.pending.jsonl.
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        return path.substr(0, path.size() - suffix.size()) + with;
    return path + with;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Blanks, control characters and a % without two hex digits have no place in a URL.
bool cleanUrlText(const std::string& s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c <= 0x20 || c >= 0x7F)
            return false;
        // A % needs two more characters, both hex: "a%4" fails at its end, and "a%41" passes.
        if (c == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])))
            return false;
    }
    return true;
}

bool validPort(const std::string& p)
{
    // At most five digits keeps strtol far from overflow, and the range check then refuses 0 and
    // anything from 65536 to 99999.
    if (p.empty() || p.size() > 5)
        return false;
    for (char c : p)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    const long n = std::strtol(p.c_str(), nullptr, 10);
    return n >= 1 && n <= 65535;
}

// host[:port][,host[:port]...], each host a name, an address or [IPv6].
bool validHosts(const std::string& hosts)
{
    std::size_t start = 0;
    // The loop runs while start <= size, so the piece after a trailing comma is also visited.
    while (start <= hosts.size()) {
        const std::size_t comma = hosts.find(',', start);
        const std::string h = hosts.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string port;
        if (!h.empty() && h[0] == '[') {
            const std::size_t close = h.find(']');
            if (close == std::string::npos)
                return false;
            // After ']' only ":port" may follow: "[::1]:5432" checks port 5432, and "[::1]x" is
            // refused.
            if (close + 1 < h.size()) {
                if (h[close + 1] != ':')
                    return false;
                port = h.substr(close + 2);
                if (!validPort(port))
                    return false;
            }
        } else {
            // A plain host splits at its first colon, so an IPv6 address without brackets fails
            // the port check: "::1" gives the port ":1".
            const std::size_t colon = h.find(':');
            if (colon != std::string::npos && !validPort(h.substr(colon + 1)))
                return false;
            if (h.find_first_of("[]@") != std::string::npos)
                return false;
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

std::string Location::shown() const { return engine == Engine::Sqlite ? path : maskPassword(url); }

files::FolderPlace dataDirectory(std::string* why)
{
    const std::string home = files::dataHome(why);
    // An empty base says there is no data folder, and the sub-folder is left empty then too.
    return {home, home.empty() ? std::string() : files::kToolFolder};
}

files::Folder openFolderOf(const Location& where, const std::string& file, bool create)
{
    const std::string folder = files::folderOf(file);
    // Only a file directly in the tool's own folder goes through openPlace; any other folder is
    // opened as named.
    if (!where.folder.base.empty() && folder == where.folder.path())
        return files::openPlace(where.folder, create);
    return files::openFolder(folder, create);
}

std::string maskPassword(const std::string& url)
{
    std::string out = url;
    const std::size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        const std::size_t rest = scheme + 3;
        const std::size_t query = out.find('?', rest);
        const std::size_t at = out.rfind('@', query == std::string::npos ? std::string::npos : query);
        if (at != std::string::npos && at >= rest) {
            // Only a colon inside the user part counts; "user@host" has no password to hide.
            const std::size_t colon = out.find(':', rest);
            if (colon != std::string::npos && colon < at)
                out.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // password=... in the query part, and in key=value connection strings.
    std::size_t pos = 0;
    while ((pos = out.find("password=", pos)) != std::string::npos) {
        // A letter or digit just before it means a longer key such as xpassword=, which is passed
        // over.
        if (pos > 0 && std::isalnum(static_cast<unsigned char>(out[pos - 1]))) {
            pos += 9;
            continue;
        }
        const std::size_t value = pos + 9;
        // The value ends at & in a URL query or at a blank in key=value text, else at the end of
        // the text.
        const std::size_t end = out.find_first_of("& ", value);
        out.replace(value, (end == std::string::npos ? out.size() : end) - value, "***");
        // Resuming after the *** keeps the search from matching inside the text it just wrote.
        pos = value + 3;
    }
    return out;
}

std::optional<Location> parseLocation(const std::string& text, std::string* problem)
{
    Location loc;
    std::string noHome;
    const files::FolderPlace own = dataDirectory(&noHome);
    // Reports the missing data folder. The default SQLite file needs it, and so does a PostgreSQL
    // URL, whose pending rows live there.
    const auto homeless = [&]() -> std::optional<Location> {
        *problem = std::string(texts::kNoDataFolder) + noHome;
        return std::nullopt;
    };
    if (text.empty()) {
        if (own.base.empty())
            return homeless();
        loc.folder = own;
        loc.path = own.path() + "/history.sqlite";
        loc.pendingPath = replaceSuffix(loc.path, ".sqlite", ".pending.jsonl");
        return loc;
    }
    if (startsWith(text, "sqlite:")) {
        std::string path = text.substr(7);
        if (startsWith(path, "//"))
            path = path.substr(2);
        // A relative path, or one ending in /, names no file.
        if (path.empty() || path[0] != '/' || path.back() == '/') {
            *problem = texts::kSqlitePathBad;
            return std::nullopt;
        }
        // The folder stays empty here, so openFolderOf opens this file's folder as named.
        loc.path = path;
        loc.pendingPath = replaceSuffix(loc.path, ".sqlite", ".pending.jsonl");
        return loc;
    }
    if (!startsWith(text, "postgresql://") && !startsWith(text, "postgres://")) {
        *problem = texts::kLocationSchemeBad;
        return std::nullopt;
    }
    // The whole URL is checked before any position is computed from it.
    if (!cleanUrlText(text)) {
        *problem = texts::kUrlCharactersBad;
        return std::nullopt;
    }
    const std::size_t rest = text.find("://") + 3;
    const std::size_t query = text.find('?', rest);
    const std::size_t at = text.rfind('@', query == std::string::npos ? std::string::npos : query);
    const std::size_t hostStart = (at != std::string::npos && at >= rest) ? at + 1 : rest;
    const std::size_t slash = text.find('/', hostStart);
    const std::size_t hostEnd = std::min(slash, query);
    if (!validHosts(text.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart))) {
        *problem = texts::kUrlHostBad;
        return std::nullopt;
    }
    // libpq's own reading: unknown parameters and bad values are refused here, before any radio work.
    char* error = nullptr;
    // Only the check is wanted from PQconninfoParse: its options are freed, and the text itself is
    // what gets stored.
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
    if (!options) {
        std::string why = error ? error : "";
        PQfreemem(error);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        *problem = std::string(texts::kUrlRefused) + maskPassword(why);
        return std::nullopt;
    }
    PQconninfoFree(options);
    loc.engine = Location::Engine::Postgres;
    loc.url = text;
    // A URL that parses still needs the data folder, because its pending file lives there.
    if (own.base.empty())
        return homeless();
    // Named after the server and database, never the password: it changes, the store does not.
    loc.folder = own;
    // Hashing the masked text gives two URLs that differ only in their password one file, while
    // another host, port, database or user gets its own; the 16 hex digits are the first 64 bits
    // of the digest.
    loc.pendingPath = own.path() + "/history-postgresql-" + sha256Hex(maskPassword(text)).substr(0, 16)
        + ".pending.jsonl";
    return loc;
}

}  // namespace tolvan::history
