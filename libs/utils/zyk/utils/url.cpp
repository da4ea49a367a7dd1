/*
 * Splits a text into URL components by cutting off one part at a time, and builds the text again
 * from those parts. The constructor takes the fragment and query from the end, then the scheme and
 * authority from the front, then the parameters; what is left is the path. Normalising works on
 * the path text alone, while join_url works on whole texts and parses the result again.
 */
#include <zyk/utils/url.hpp>

#include <algorithm>
#include <vector>

namespace zyk {

namespace {

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// RFC 3986 scheme characters; a single letter is a drive, not a scheme.
bool is_scheme(std::string_view text) noexcept
{
    if (text.size() < 2 || !is_alpha(text.front())) {
        return false;
    }
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
}

// "c:" at the start of a path, followed by "/" or nothing.
bool starts_with_drive(std::string_view path) noexcept
{
    // "c:" and "c:/x" count as drives; "c:x" does not.
    return path.size() >= 2 && is_alpha(path[0]) && path[1] == ':' && (path.size() == 2 || path[2] == '/');
}

std::uint16_t parse_port(std::string_view text, std::string_view whole)
{
    unsigned value = 0;
    for (char c : text) {
        if (!is_digit(c)) {
            throw url_parse_error("Invalid port \"" + std::string(text) + "\" in URL: " + std::string(whole));
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps the value small enough that the next multiplication
        // cannot overflow, however long the text. "70000" is refused at its fifth digit, while
        // "0080" gives 80.
        if (value > 65535) {
            throw url_parse_error("Port out of range \"" + std::string(text) + "\" in URL: " + std::string(whole));
        }
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

url::url(std::string_view text)
{
    std::string_view rest = text;

    // The fragment goes first because it may itself hold "?": "a?b#c?d" has the query "b" and the
    // fragment "c?d".
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        m_fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        m_query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }

    // Just the first colon is considered. In "a/b:c" the text before it holds "/", which no scheme
    // may, so the whole text stays a path.
    if (const auto colon = rest.find(':'); colon != std::string_view::npos && is_scheme(rest.substr(0, colon))) {
        m_scheme = rest.substr(0, colon);
        std::transform(m_scheme.begin(), m_scheme.end(), m_scheme.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
        rest = rest.substr(colon + 1);
    }

    if (rest.starts_with("//")) {
        m_has_authority = true;
        const auto end = rest.find('/', 2);
        std::string_view authority = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);

        // The last "@" separates the host, so user info may contain "@" itself: "a@b@host" gives
        // "a@b" and "host".
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            m_userinfo = authority.substr(0, at);
            authority = authority.substr(at + 1);
        }
        // A bracketed (IPv6) host may hold colons; otherwise the first colon
        // starts the port.
        std::size_t port_colon = std::string_view::npos;
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':') {
                port_colon = close + 1;
            }
        } else {
            port_colon = authority.find(':');
        }
        if (port_colon != std::string_view::npos) {
            const auto port_text = authority.substr(port_colon + 1);
            // An empty port, as in "host:", is accepted and leaves m_port unset, so str() writes
            // no colon.
            if (!port_text.empty()) {
                m_port = parse_port(port_text, text);
            }
            authority = authority.substr(0, port_colon);
        }
        m_host = authority;
    }

    // Parameters belong to the last path segment.
    const auto last_slash = rest.rfind('/');
    // Semicolons in earlier segments stay in the path: "/a;x/b;y" gives the path "/a;x/b" and the
    // parameters "y".
    const auto segment_start = last_slash == std::string_view::npos ? 0 : last_slash + 1;
    if (const auto semicolon = rest.find(';', segment_start); semicolon != std::string_view::npos) {
        m_params = rest.substr(semicolon + 1);
        rest = rest.substr(0, semicolon);
    }

    // "file:///c:/sdk" names the drive path "c:/sdk".
    if (m_scheme == "file" && m_has_authority && rest.size() >= 3 && rest[0] == '/' &&
        starts_with_drive(rest.substr(1))) {
        rest.remove_prefix(1);
    }
    m_path = rest;
}

std::string normalize_url_path(std::string_view path)
{
    if (path.empty()) {
        return {};
    }
    std::string root;
    std::size_t i = 0;
    if (starts_with_drive(path)) {
        root = path.substr(0, 2);
        i = 2;
    }
    if (i < path.size() && path[i] == '/') {
        root += '/';
    }

    std::vector<std::string_view> segments;
    std::string_view last;
    // The bound includes path.size() so that a path ending in "/" yields one last empty segment.
    // "a/" runs twice and leaves `last` empty, which keeps the slash below; "a" runs once.
    while (i <= path.size()) {
        auto end = path.find('/', i);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        last = path.substr(i, end - i);
        if (last == "..") {
            // ".." removes the segment before it unless that is a kept "..". With nothing to
            // remove, it is dropped under a root and kept otherwise: "/../b" becomes "/b", and
            // "a/../../b" becomes "../b".
            if (!segments.empty() && segments.back() != "..") {
                segments.pop_back();
            } else if (root.empty()) {
                segments.push_back(last);
            }
        } else if (!last.empty() && last != ".") {
            segments.push_back(last);
        }
        i = end + 1;
    }

    std::string result = root;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        if (k > 0) {
            result += '/';
        }
        result += segments[k];
    }
    // A path ending in "." or ".." names a folder, so it gets a trailing slash as well: "a/b/.."
    // becomes "a/".
    const bool trailing = last.empty() || last == "." || last == "..";
    if (trailing && !segments.empty()) {
        result += '/';
    }
    // A relative path that cancels out, such as "a/..", becomes "." and not an empty text; an
    // empty path was returned unchanged at the start.
    if (result.empty()) {
        result = ".";
    }
    return result;
}

url& url::normalize_path()
{
    m_path = normalize_url_path(m_path);
    return *this;
}

std::string url::str() const
{
    std::string text;
    // The separators and the port add at most 14 characters, so the extra 16 cover them.
    text.reserve(m_scheme.size() + m_userinfo.size() + m_host.size() + m_path.size() + m_params.size() +
                 m_query.size() + m_fragment.size() + 16);
    if (!m_scheme.empty()) {
        text.append(m_scheme).append(":");
    }
    if (m_has_authority) {
        text.append("//");
        if (!m_userinfo.empty()) {
            text.append(m_userinfo).append("@");
        }
        text.append(m_host);
        if (m_port) {
            text.append(":").append(std::to_string(*m_port));
        }
        if (!m_path.empty() && m_path.front() != '/') {
            text.append("/");
        }
    }
    text.append(m_path);
    if (!m_params.empty()) {
        text.append(";").append(m_params);
    }
    // An empty query is written without its "?", so "a?" comes back as "a"; both parse to equal
    // URLs.
    if (!m_query.empty()) {
        text.append("?").append(m_query);
    }
    if (!m_fragment.empty()) {
        text.append("#").append(m_fragment);
    }
    return text;
}

url join_url(const url& base, const url& relative)
{
    std::string base_text = base.str();
    const std::string relative_text = relative.str();
    if (base_text.empty()) {
        return url(relative_text);
    }
    if (relative_text.empty()) {
        return url(base_text);
    }
    if (base_text.back() == '/') {
        base_text.pop_back();
    }
    base_text.append("/").append(std::string_view(relative_text).substr(relative_text.front() == '/' ? 1 : 0));
    return url(base_text);
}

} // namespace zyk
