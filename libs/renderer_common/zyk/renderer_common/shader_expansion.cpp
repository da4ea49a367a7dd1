#include <zyk/renderer_common/shader_expansion.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zyk::renderer_common {

namespace {

using count = std::uint64_t;

// What an "#include" directive left in the text counts as: past the bound
// (a compiler's own includer would read its file, unseen here), or as its
// line alone.
enum class include_lines { past_the_bound, as_written };

// Counts saturate here: far past any bound, and safe to add and multiply.
constexpr count most = count{1} << 62;

// Nesting of macros and of arguments beyond this counts as past the bound
// (it would take the counting's stack, and no real shader comes near it).
constexpr int deepest = 200;

// Tokens and macro bodies looked at, at most, before the count gives up.
constexpr std::uint64_t most_steps = 32'000'000;

count add(count a, count b)
{
    return a >= most - std::min(b, most) ? most : a + b;
}

count mul(count a, count b)
{
    if (a == 0 || b == 0) {
        return 0;
    }
    return a >= most / b ? most : a * b;
}

// Bytes as c + k * X + p * P: X the bytes of the arguments of the
// function-like macro whose body is being counted (k = 0 elsewhere), P what
// a name made by "##" may expand to at most (p such names).
struct linear {
    count c = 0;
    count k = 0;
    count p = 0;

    linear& operator+=(const linear& other)
    {
        c = add(c, other.c);
        k = add(k, other.k);
        p = add(p, other.p);
        return *this;
    }
};

linear larger(const linear& a, const linear& b)
{
    return {std::max(a.c, b.c), std::max(a.k, b.k), std::max(a.p, b.p)};
}

// A function-like macro's bytes `f` with arguments of `s` bytes.
linear applied(const linear& f, const linear& s)
{
    return {add(f.c, mul(f.k, s.c)), mul(f.k, s.k), add(f.p, mul(f.k, s.p))};
}

enum class token_kind { identifier, open, close, comma, paste, other };

struct token {
    std::string_view text;
    token_kind kind = token_kind::other;
    int param = -1;  // in a function-like macro's body: which parameter
};

// The function-like macro an expansion may end with, which a "(" after it
// would invoke: none, one by its name, or any of them.
struct tail {
    enum class kind { none, name, any } what = kind::none;
    std::string_view name;

    void merge(const tail& other)
    {
        if (other.what == kind::none || what == kind::any) {
            return;
        }
        if (what == kind::none) {
            *this = other;
        } else if (other.what == kind::any || other.name != name) {
            what = kind::any;
        }
    }
};

struct definition {
    bool function = false;
    std::vector<token> body;
};

// What a macro's name makes: as a name (object-like definitions) and when
// invoked (function-like ones).
struct macro_value {
    bool object = false;
    linear as_name;
    tail name_tail;
    bool function = false;
    linear invoked;
    tail invoked_tail;
};

struct macro {
    std::vector<definition> definitions;  // more than one: defined in conditionals
    std::optional<macro_value> value;
    std::uint64_t value_generation = 0;
    int depth = -1;  // while its body is being counted
};

bool identifier_start(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool identifier_char(char c)
{
    return identifier_start(c) || (c >= '0' && c <= '9');
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Skips blanks, comments and line continuations from `i`; true when it
// passed the end of a line (a comment running over lines does not end one).
bool skip_blank(std::string_view s, std::size_t& i)
{
    bool line_end = false;
    while (i < s.size()) {
        const char c = s[i];
        if (blank(c)) {
            ++i;
        } else if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r')) {
            i += 2;
            if (s[i - 1] == '\r' && i < s.size() && s[i] == '\n') {
                ++i;
            }
        } else if (c == '\n') {
            line_end = true;
            ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n') {
                ++i;
            }
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const auto end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else {
            break;
        }
    }
    return line_end;
}

// The token at `i` (not blank), moving past it.
token lex(std::string_view s, std::size_t& i)
{
    const std::size_t start = i;
    const char c = s[i];
    token_kind kind = token_kind::other;
    if (identifier_start(c)) {
        while (i < s.size() && identifier_char(s[i])) {
            ++i;
        }
        kind = token_kind::identifier;
    } else if (digit(c) || (c == '.' && i + 1 < s.size() && digit(s[i + 1]))) {
        while (i < s.size()
            && (identifier_char(s[i]) || s[i] == '.'
                || ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E')))) {
            ++i;
        }
    } else if (c == '#' && i + 1 < s.size() && s[i + 1] == '#') {
        i += 2;
        kind = token_kind::paste;
    } else {
        ++i;
        kind = c == '(' ? token_kind::open : c == ')' ? token_kind::close : c == ',' ? token_kind::comma : kind;
    }
    return {s.substr(start, i - start), kind};
}

// The end of the directive line that starts at `i`: its continuations and
// the comments that run on past a line are part of it.
std::size_t directive_end(std::string_view s, std::size_t i)
{
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r')) {
            i += 2;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const auto end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else if (c == '\n') {
            return i;
        } else {
            ++i;
        }
    }
    return i;
}

class counter {
public:
    explicit counter(include_lines includes) : m_includes(includes) {}

    // A directive's line, without its "#".
    void directive(std::string_view line)
    {
        std::size_t i = 0;
        const auto next = [&]() -> std::optional<token> {
            (void)skip_blank(line, i);
            if (i >= line.size()) {
                return std::nullopt;
            }
            return lex(line, i);
        };
        const auto name = next();
        if (!name || name->kind != token_kind::identifier) {
            return;
        }
        if (name->text == "if" || name->text == "ifdef" || name->text == "ifndef") {
            ++m_conditionals;
        } else if (name->text == "endif") {
            m_conditionals = std::max(m_conditionals - 1, 0);
        } else if (name->text == "undef") {
            if (const auto undefined = next(); undefined && m_conditionals == 0) {
                m_macros.erase(undefined->text);
                ++m_generation;
            }
        } else if (name->text == "define") {
            define(line, i, next);
        } else if (name->text == "include" && m_includes == include_lines::past_the_bound) {
            // One the preprocessor left, which a compiler's own includer
            // would read: what it holds is not seen here.
            give_up();
        }
    }

    // A sequence of tokens from `in`: the text itself (`top`, which stops
    // once past `stop_past`), a macro's body, or one argument of an
    // invocation (`argument`, which stops before its "," or ")").
    template <class Source>
    void sequence(Source& in, const macro* self, int depth, bool argument, linear& made, linear& raw, tail& end,
        int& low, bool top = false, count stop_past = most)
    {
        tail pending;
        bool last_param = false;
        int parens = 0;
        // The token before this one in the sequence, when there is one.
        token before;
        bool has_before = false;
        while (!exhausted() && !in.at_end()) {
            if (top) {
                // Names made by "##" counted as the text goes.
                if (made.p > 0) {
                    made.c = add(made.c, mul(made.p, pasted_value()));
                    made.p = 0;
                }
                if (made.c > stop_past) {
                    break;
                }
            }
            const token t = in.peek();
            if (argument && parens == 0 && (t.kind == token_kind::comma || t.kind == token_kind::close)) {
                break;
            }
            in.next();
            ++m_steps;
            const linear bytes{t.text.size() + 1, 0, 0};
            if (t.kind == token_kind::open && pending.what != tail::kind::none) {
                // The expansion so far ends with a function-like macro's
                // name, which this "(" invokes.
                raw += bytes;
                linear args_raw;
                const linear args = arguments(in, depth + 1, args_raw, low);
                raw += args_raw;
                const auto [invoked, invoked_tail] = invocation_of(pending, depth, low);
                made += applied(invoked, args);
                pending = invoked_tail;
                last_param = false;
                has_before = false;
                continue;
            }
            pending = {};
            last_param = false;
            raw += t.param >= 0 ? linear{0, 1, 0} : bytes;
            if (t.param >= 0) {
                made += linear{0, 1, 0};
                last_param = true;
            } else if (t.kind == token_kind::paste) {
                if (pastes_a_macro(has_before ? &before : nullptr, in)) {
                    made += linear{0, 0, 1};
                    pending.what = tail::kind::any;
                }
            } else if (t.kind == token_kind::identifier) {
                made += name(in, t, self, depth, raw, pending, low);
            } else {
                parens += t.kind == token_kind::open ? 1 : 0;
                parens -= t.kind == token_kind::close && parens > 0 ? 1 : 0;
                made += bytes;
            }
            before = t;
            has_before = true;
        }
        end = pending;
        if (end.what == tail::kind::none && last_param) {
            // An argument may end with any function-like macro's name.
            end.what = tail::kind::any;
        }
    }

    [[nodiscard]] bool exhausted() const { return m_steps > most_steps; }

private:
    void give_up() { m_steps = most_steps + 1; }

    template <class Next>
    void define(std::string_view line, std::size_t& i, Next& next)
    {
        const auto name = next();
        if (!name || name->kind != token_kind::identifier) {
            return;
        }
        definition made;
        std::vector<std::string_view> params;
        if (i < line.size() && line[i] == '(') {
            made.function = true;
            ++i;
            for (auto t = next(); t && t->kind != token_kind::close; t = next()) {
                if (t->kind == token_kind::identifier) {
                    params.push_back(t->text);
                }
            }
        }
        for (auto t = next(); t; t = next()) {
            if (t->kind == token_kind::identifier) {
                const auto found = std::find(params.begin(), params.end(), t->text);
                t->param = found == params.end() ? -1 : static_cast<int>(found - params.begin());
            }
            made.body.push_back(*t);
            ++m_steps;
        }
        auto& entry = m_macros[name->text];
        if (m_conditionals == 0) {
            entry.definitions.clear();
        }
        entry.definitions.push_back(std::move(made));
        ++m_generation;
    }

    // A body's tokens, for `sequence`.
    class body_source {
    public:
        explicit body_source(const std::vector<token>& body) : m_body(body) {}
        [[nodiscard]] bool at_end() const { return m_at == m_body.size(); }
        [[nodiscard]] const token& peek() const { return m_body[m_at]; }
        void next() { ++m_at; }

    private:
        const std::vector<token>& m_body;
        std::size_t m_at = 0;
    };

    // Whether the name "##" makes of the token before it and the one after
    // it may be a macro's: one whose name begins with the one before and
    // ends with the one after, where they are written out.
    template <class Source>
    bool pastes_a_macro(const token* before, Source& in)
    {
        const auto literal = [](const token& t) { return t.param < 0 && t.kind != token_kind::paste; };
        const std::string_view prefix = before != nullptr && literal(*before) ? before->text : std::string_view();
        const std::string_view suffix = !in.at_end() && literal(in.peek()) ? in.peek().text : std::string_view();
        for (const auto& [name, m] : m_macros) {
            ++m_steps;
            if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
                return true;
            }
        }
        return false;
    }

    // The arguments of an invocation whose "(" was taken, through its ")":
    // their bytes together, each as large as it is written or expanded.
    template <class Source>
    linear arguments(Source& in, int depth, linear& raw, int& low)
    {
        linear all;
        if (depth > deepest) {
            give_up();
            return all;
        }
        while (!exhausted()) {
            linear made;
            linear written;
            tail end;
            sequence(in, nullptr, depth, true, made, written, end, low);
            all += larger(made, written);
            raw += written;
            if (in.at_end()) {
                break;
            }
            const token t = in.peek();
            in.next();
            raw += linear{t.text.size() + 1, 0, 0};
            if (t.kind == token_kind::close) {
                break;
            }
        }
        return all;
    }

    // A macro's name met in a sequence (a "(" after it taken as its
    // invocation's).
    template <class Source>
    linear name(Source& in, const token& t, const macro* self, int depth, linear& raw, tail& pending, int& low)
    {
        const linear bytes{t.text.size() + 1, 0, 0};
        const auto found = m_macros.find(t.text);
        if (found == m_macros.end() || &found->second == self) {
            return bytes;
        }
        macro& m = found->second;
        if (m.depth >= 0) {
            // Being expanded further out: not expanded again here, which
            // holds only where that expansion is.
            low = std::min(low, m.depth);
            return bytes;
        }
        const macro_value v = value_of(m, depth + 1, low);
        if (v.function && !in.at_end() && in.peek().kind == token_kind::open) {
            in.next();
            raw += linear{2, 0, 0};
            linear args_raw;
            const linear args = arguments(in, depth + 1, args_raw, low);
            raw += args_raw;
            linear made = applied(v.invoked, args);
            pending = v.invoked_tail;
            if (v.object) {
                // Or the object-like definition, its arguments left as text.
                made += v.as_name;
                made += larger(args, args_raw);
                pending.merge(v.name_tail);
            }
            return made;
        }
        if (v.function) {
            pending = {tail::kind::name, t.text};
        }
        if (v.object) {
            pending.merge(v.name_tail);
            return larger(v.as_name, bytes);
        }
        return bytes;
    }

    // What a "(" after an expansion ending with `pending` invokes. Which
    // function-like macro an argument or a pasted name ends with is not
    // followed: such an invocation counts as past the bound.
    std::pair<linear, tail> invocation_of(const tail& pending, int depth, int& low)
    {
        if (pending.what == tail::kind::name) {
            const auto found = m_macros.find(pending.name);
            if (found != m_macros.end() && found->second.depth < 0) {
                const macro_value v = value_of(found->second, depth + 1, low);
                if (v.function) {
                    return {v.invoked, v.invoked_tail};
                }
            }
            return {linear{2, 0, 0}, {}};
        }
        give_up();
        return {linear{most, 0, 0}, {}};
    }

    // What the macro's name makes, counted once for as long as no macro
    // changes (unless it met another macro being expanded further out,
    // whose expansion it depends on).
    macro_value value_of(macro& m, int depth, int& low)
    {
        if (m.value && m.value_generation == m_generation) {
            return *m.value;
        }
        macro_value v;
        if (depth > deepest) {
            give_up();
            return v;
        }
        m.depth = depth;
        int own_low = INT_MAX;
        for (std::size_t d = 0; d < m.definitions.size() && !exhausted(); ++d) {
            const definition& def = m.definitions[d];
            body_source in(def.body);
            linear made;
            linear raw;
            tail end;
            ++m_steps;
            sequence(in, &m, depth, false, made, raw, end, own_low);
            if (def.function) {
                v.function = true;
                v.invoked = larger(v.invoked, made);
                v.invoked_tail.merge(end);
            } else {
                v.object = true;
                v.as_name = larger(v.as_name, made);
                v.name_tail.merge(end);
            }
        }
        m.depth = -1;
        if (own_low < depth) {
            low = std::min(low, own_low);
        } else {
            m.value = v;
            m.value_generation = m_generation;
        }
        return v;
    }

    // What a name made by "##" expands to at most, asked outside every
    // macro: the largest object-like macro, whose own pasted names count
    // the same way. A name pasted within a macro's expansion is not that
    // macro again, so a chain of pasted names passes each macro that pastes
    // at most once: as many rounds as there are of them.
    count pasted_value()
    {
        if (m_pasted_generation == m_generation) {
            return m_pasted;
        }
        std::vector<linear> names;
        names.reserve(m_macros.size());
        std::size_t pasting = 0;
        for (auto& [name, m] : m_macros) {
            int low = INT_MAX;
            const macro_value v = value_of(m, 1, low);
            if (v.object) {
                names.push_back(v.as_name);
                pasting += v.as_name.p > 0 ? 1 : 0;
            }
        }
        count value = 0;
        for (std::size_t round = 0; round <= pasting && !exhausted(); ++round) {
            count next = 0;
            for (const linear& n : names) {
                ++m_steps;
                if (round > 0 || n.p == 0) {
                    next = std::max(next, add(n.c, mul(n.p, value)));
                }
            }
            value = next;
        }
        m_pasted = value;
        m_pasted_generation = m_generation;
        return value;
    }

    include_lines m_includes;
    std::unordered_map<std::string_view, macro> m_macros;
    std::uint64_t m_generation = 1;
    int m_conditionals = 0;
    std::uint64_t m_steps = 0;
    count m_pasted = 0;
    std::uint64_t m_pasted_generation = 0;
};

// The text's tokens outside its directives, which it hands to the counter
// as it meets them; `directive_bytes` counts their lines.
class text_source {
public:
    text_source(std::string_view text, counter& macros, count bound) : m_text(text), m_macros(macros), m_bound(bound)
    {
    }

    [[nodiscard]] bool at_end()
    {
        fill();
        return !m_next;
    }
    [[nodiscard]] const token& peek()
    {
        fill();
        return *m_next;
    }
    void next()
    {
        fill();
        m_next.reset();
    }
    [[nodiscard]] count directive_bytes() const { return m_directive_bytes; }
    // The tokens met so far as written, each with a byte after it.
    [[nodiscard]] count written_bytes() const { return m_written_bytes; }

private:
    void fill()
    {
        while (!m_next && m_at < m_text.size() && !m_macros.exhausted() && m_directive_bytes <= m_bound) {
            if (skip_blank(m_text, m_at)) {
                m_line_start = true;
            }
            if (m_at >= m_text.size()) {
                return;
            }
            if (m_line_start && m_text[m_at] == '#'
                && !(m_at + 1 < m_text.size() && m_text[m_at + 1] == '#')) {
                const std::size_t end = directive_end(m_text, m_at);
                m_directive_bytes = add(m_directive_bytes, end - m_at + 1);
                m_macros.directive(m_text.substr(m_at + 1, end - m_at - 1));
                m_at = end;
                continue;
            }
            m_line_start = false;
            m_next = lex(m_text, m_at);
            m_written_bytes = add(m_written_bytes, m_next->text.size() + 1);
        }
    }

    std::string_view m_text;
    counter& m_macros;
    std::size_t m_at = 0;
    bool m_line_start = true;
    std::optional<token> m_next;
    count m_directive_bytes = 0;
    count m_written_bytes = 0;
    count m_bound;
};

// The text's bytes with its macros expanded, and as written, both counted
// the same way (the directives' lines in each); none once past `bound`.
struct counted {
    count expanded = 0;
    count written = 0;
};

std::optional<counted> count_within(std::string_view text, std::size_t bound, include_lines includes)
{
    counter macros(includes);
    text_source in(text, macros, bound);
    linear made;
    linear raw;
    tail end;
    int low = INT_MAX;
    macros.sequence(in, nullptr, 0, false, made, raw, end, low, true, bound);
    const count expanded = add(made.c, in.directive_bytes());
    if (macros.exhausted() || expanded > bound) {
        return std::nullopt;
    }
    return counted{expanded, add(in.written_bytes(), in.directive_bytes())};
}

} // namespace

std::size_t expanded_bytes_within(std::string_view text, std::size_t bound)
{
    const auto bytes = count_within(text, bound, include_lines::past_the_bound);
    return bytes ? static_cast<std::size_t>(bytes->expanded) : bound + 1;
}

std::size_t macro_growth_within(std::string_view text, std::size_t bound)
{
    const auto bytes = count_within(text, bound, include_lines::as_written);
    if (!bytes) {
        return bound + 1;
    }
    return bytes->expanded > bytes->written ? static_cast<std::size_t>(bytes->expanded - bytes->written) : 0;
}

} // namespace zyk::renderer_common
