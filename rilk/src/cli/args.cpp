/*
 * Turns command definitions and a list of argument strings into typed values, or into an error or
 * a help or version text to show. Definitions are built with chained setters; parse_args checks
 * the strings, drops the program name and gives the rest to a Parser, which recurses into
 * subcommands over one shared token position. Values are stored with the type their argument's
 * kind declares, and reading one back as another type gives a mismatch for stop_on_mismatch. Help
 * and usage are rendered from the same definitions the parser follows, so both change together.
 */
#include "cli/args.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

#include "cli/number_text.hpp"

namespace rilk {

// ---- the parser's own readings -------------------------------------------------

Parsed<bool> read_bool_value(std::string_view text) {
    // Only these two exact spellings count; "True", "1" and an empty text are refused.
    if (text == "true") return Parsed<bool>::ok(true);
    if (text == "false") return Parsed<bool>::ok(false);
    return Parsed<bool>::fail("value was not a boolean");
}

Parsed<std::int64_t> read_int_value(std::string_view text) {
    if (auto v = read_int(text)) return Parsed<std::int64_t>::ok(*v);
    return Parsed<std::int64_t>::fail("not a whole number in the signed 64-bit range");
}

Parsed<std::uint64_t> read_uint_value(std::string_view text) {
    if (auto v = read_uint(text)) return Parsed<std::uint64_t>::ok(*v);
    return Parsed<std::uint64_t>::fail("not a whole number from 0 to 18446744073709551615");
}

Parsed<std::string> read_text_value(std::string_view text) {
    // Accepts any text, also an empty one, and copies it, so the value does not depend on the
    // argument strings staying alive.
    return Parsed<std::string>::ok(std::string(text));
}

// ---- definitions ----------------------------------------------------------------

namespace {

// An id such as "tab_width" becomes the option name "tab-width", typed as --tab-width.
std::string long_from_id(std::string_view id) {
    std::string out(id);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// Raises ASCII letters only and keeps underscores: "tab_width" is shown as TAB_WIDTH.
std::string value_name_from_id(std::string_view id) {
    std::string out(id);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

Arg make_arg(std::string id, ArgAction action, ValueKind kind) {
    Arg a;
    // Both names are derived from id before it is moved away below; after the move its content
    // could not be relied on.
    a.long_name = long_from_id(id);
    a.value_name = value_name_from_id(id);
    a.id = std::move(id);
    a.action = action;
    a.kind = kind;
    return a;
}

}  // namespace

Arg Arg::single(std::string id, ValueKind kind) {
    return make_arg(std::move(id), ArgAction::set, kind);
}
Arg Arg::list(std::string id, ValueKind kind) {
    return make_arg(std::move(id), ArgAction::append, kind);
}
Arg Arg::flag(std::string id) {
    // The bool kind fixes the type the entry is read back as, and also parses a default text such
    // as "true" if the flag is given one.
    return make_arg(std::move(id), ArgAction::flag, kind_of<read_bool_value>());
}
Arg Arg::version_flag(std::string id) {
    // The entry is typed as bool but stays empty: meeting this flag ends the parse with the
    // version text before a value is stored.
    return make_arg(std::move(id), ArgAction::version, kind_of<read_bool_value>());
}

Arg& Arg::help(std::string text) & {
    help_text = std::move(text);
    return *this;
}
Arg& Arg::short_flag(char c) & {
    short_name = c;
    return *this;
}
Arg& Arg::value_name_text(std::string name) & {
    value_name = std::move(name);
    return *this;
}
Arg& Arg::default_value(std::string_view text) & {
    // Replaces any earlier default. Only a view is kept, so the text must outlive the definition,
    // as a string literal does.
    default_texts.assign(1, text);
    return *this;
}
Arg& Arg::default_values(std::initializer_list<std::string_view> texts) & {
    default_texts.assign(texts.begin(), texts.end());
    return *this;
}
Arg& Arg::possible_values(std::initializer_list<std::string_view> values) & {
    // Views again, so the same lifetime rule holds. The parser compares them with the raw text,
    // case included, before the kind parses it.
    choices.assign(values.begin(), values.end());
    return *this;
}
Arg& Arg::conflicts_with(std::string other) & {
    // Takes the other argument's id, not its option name. Naming it on one side is enough, because
    // the parser checks the conflicts of each argument that was used.
    conflicts.push_back(std::move(other));
    return *this;
}
Arg& Arg::hide() & {
    hidden = true;
    return *this;
}
Arg& Arg::allow_negative_numbers() & {
    // Lets a separate token such as "-5" be taken as this argument's value; without it a leading
    // dash makes the token an option. The "=" form needs no such permission.
    negative_numbers = true;
    return *this;
}

// Gives the form used in error messages: "--tab-width <TAB_WIDTH>" for a single value, with "..."
// added for a list and no value part for a flag.
std::string Arg::display() const {
    std::string out;
    if (!long_name.empty()) {
        out = "--" + long_name;
    } else {
        // The std::string is needed: adding a char to a bare literal would move a pointer instead
        // of joining text.
        out = std::string("-") + short_name;
    }
    if (takes_value()) {
        out += " <" + value_name + ">";
        if (action == ArgAction::append) out += "...";
    }
    return out;
}

// From here on arg() puts each new argument into this group until another call opens the next, so
// arguments outside any group have to be added first.
Command& Command::group(std::string id) & {
    groups_.push_back(ArgGroup{std::move(id), {}});
    group_open_ = true;
    return *this;
}

Command& Command::arg(Arg a) & {
    // The id is copied into the group before the argument itself is moved into args_.
    if (group_open_) groups_.back().members.push_back(a.id);
    args_.push_back(std::move(a));
    return *this;
}

Command& Command::subcommand(Command sub) & {
    subcommands_.push_back(std::move(sub));
    return *this;
}

Command& Command::about(std::string text) & {
    about_ = std::move(text);
    return *this;
}

Command& Command::version(std::string text) & {
    version_ = std::move(text);
    return *this;
}

Command& Command::disable_version_flag() & {
    version_flag_disabled_ = true;
    return *this;
}

std::vector<std::string> Command::subcommand_names() const {
    std::vector<std::string> names;
    names.reserve(subcommands_.size());
    for (const auto& s : subcommands_) names.push_back(s.name_);
    return names;
}

// Returns a pointer into args_, or null for an unknown id. Adding another argument may move the
// storage and leave the pointer dangling.
const Arg* Command::find_arg(std::string_view id) const {
    for (const auto& a : args_)
        if (a.id == id) return &a;
    return nullptr;
}

const Command* Command::find_subcommand(std::string_view name) const {
    for (const auto& s : subcommands_)
        if (s.name_ == name) return &s;
    return nullptr;
}

namespace {

// The path holds the names of the parent commands: with path "app" and command "sweep" the line
// reads "app sweep [OPTIONS]".
std::string usage_line(const Command& command, std::string_view path) {
    std::string out;
    if (!path.empty()) {
        out += path;
        out += ' ';
    }
    out += command.name();
    out += " [OPTIONS]";
    if (!command.subcommands().empty()) out += " [COMMAND]";
    return out;
}

std::string join(const std::vector<std::string_view>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

struct HelpRow {
    std::string left;
    std::string right;
};

// Lines up the right column two spaces after the longest left text. With left texts of 10 and 6
// bytes, the shorter row is padded by 10 - 6 + 2 = 6 spaces; a row without right text gets no
// padding.
void append_rows(std::string& out, const std::vector<HelpRow>& rows) {
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.left.size());
    for (const auto& r : rows) {
        out += "  ";
        out += r.left;
        if (!r.right.empty()) {
            out.append(width - r.left.size() + 2, ' ');
            out += r.right;
        }
        out += '\n';
    }
}

// Both the help text and the parser ask this, so -V and --version are listed by the same rule that
// accepts them. A version text must be set, and neither this command nor a parent may have
// switched the flag off.
bool automatic_version(const Command& command, bool inherited_disabled) {
    return !inherited_disabled && !command.version_flag_disabled() &&
           !command.version_text().empty();
}

std::string render_help_impl(const Command& command, std::string_view path, bool version_disabled) {
    std::string out;
    if (!command.about_text().empty()) {
        out += command.about_text();
        out += "\n\n";
    }
    out += "Usage: " + usage_line(command, path) + "\n";
    if (!command.subcommands().empty()) {
        out += "\nCommands:\n";
        std::vector<HelpRow> rows;
        for (const auto& s : command.subcommands()) rows.push_back({s.name(), s.about_text()});
        append_rows(out, rows);
    }
    out += "\nOptions:\n";
    std::vector<HelpRow> rows;
    for (const auto& a : command.args()) {
        // Hiding affects this listing only; the parser still accepts the argument.
        if (a.hidden) continue;
        HelpRow row;
        // Four spaces stand in for "-x, ", which keeps the long names in one column.
        row.left = a.short_name ? std::string("-") + a.short_name + ", " : std::string("    ");
        row.left += "--" + a.long_name;
        if (a.takes_value()) {
            row.left += " <" + a.value_name + ">";
            if (a.action == ArgAction::append) row.left += "...";
        }
        row.right = a.help_text;
        // Puts a space before the note only when some text already stands there, so a row without
        // help text starts with the note itself.
        auto add_note = [&row](const std::string& note) {
            if (!row.right.empty()) row.right += ' ';
            row.right += note;
        };
        if (a.takes_value() && !a.default_texts.empty())
            add_note("[default: " + join(a.default_texts, " ") + "]");
        if (!a.choices.empty()) add_note("[possible values: " + join(a.choices, ", ") + "]");
        rows.push_back(std::move(row));
    }
    rows.push_back({"-h, --help", "Print help"});
    if (automatic_version(command, version_disabled))
        rows.push_back({"-V, --version", "Print version"});
    append_rows(out, rows);
    return out;
}

}  // namespace

std::string Command::render_help(std::string_view path) const {
    // Passes false because this entry point knows nothing of parents; the parser calls
    // render_help_impl itself with the state it inherited.
    return render_help_impl(*this, path, false);
}

std::string Command::render_version() const {
    return name_ + " " + version_ + "\n";
}

// ---- errors and takes ------------------------------------------------------------

std::string ArgError::render() const {
    std::string out = "error: " + message + "\n";
    if (!usage.empty()) out += "\nUsage: " + usage + "\n\nFor more information, try '--help'.\n";
    return out;
}

void stop_on_mismatch(const TakeMismatch& mismatch) {
    invariant_stop("Mismatch between definition and access of `" + mismatch.id + "`. " +
                   mismatch.description);
}

std::string type_display_name(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the name is copied before the free
    // below. If it fails, the raw type name is used, and freeing a null pointer does nothing.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = (status == 0 && demangled) ? demangled : type.name();
    std::free(demangled);
    return out;
}

// No mismatch means success, with entry pointing at the match; otherwise entry is left as it was.
// Types must be identical: an option stored as std::int64_t cannot be read as std::uint64_t.
std::optional<TakeMismatch> ArgMatches::check_access(std::string_view id,
                                                     const std::type_info& requested,
                                                     Entry*& entry) {
    for (auto& e : entries_) {
        if (e.id != id) continue;
        if (*e.type != requested)
            return TakeMismatch{std::string(id), "The option holds " + type_display_name(*e.type) +
                                                     " but was read as " +
                                                     type_display_name(requested) + "."};
        entry = &e;
        return std::nullopt;
    }
    return TakeMismatch{std::string(id), "No option with this id is defined."};
}

// True only for an option the user wrote. One that holds just its default gives false, and so does
// an unknown id.
bool ArgMatches::was_given(std::string_view id) const {
    for (const auto& e : entries_)
        if (e.id == id) return e.given;
    return false;
}

std::optional<std::string_view> ArgMatches::subcommand_name() const {
    if (!subcommand_) return std::nullopt;
    return std::string_view(subcommand_name_);
}

std::optional<std::pair<std::string, ArgMatches>> ArgMatches::take_subcommand() {
    if (!subcommand_) return std::nullopt;
    // Moves name and matches out, then clears both members, so a second call, or subcommand_name
    // afterwards, reports no subcommand.
    std::pair<std::string, ArgMatches> out(std::move(subcommand_name_), std::move(*subcommand_));
    subcommand_.reset();
    subcommand_name_.clear();
    return out;
}

ArgMatches::Entry& ArgMatches::add_entry(std::string id, const std::type_info& type) {
    // Keeping the address of type is fine because type_info objects live until the program ends.
    // The returned reference lasts only until entries_ has to grow.
    entries_.push_back(Entry{std::move(id), &type, {}, false});
    return entries_.back();
}

void ArgMatches::set_subcommand(std::string name, ArgMatches matches) {
    subcommand_name_ = std::move(name);
    // Held through a pointer because a class cannot contain a member of its own type.
    subcommand_ = std::make_unique<ArgMatches>(std::move(matches));
}

// ---- parsing -----------------------------------------------------------------------

namespace {

// Decodes each sequence by hand: the lead byte gives the length and its first bits, and each
// following byte adds six. An empty string is valid.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        // Checked before the following bytes are read, so a sequence cut off at the end is refused
        // rather than read past.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            // For the bytes C3 A9, cp starts as 3, and 3 * 64 + 0x29 gives 0xE9.
            cp = (cp << 6) | (c & 0x3F);
        }
        // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
        // refused as overlong; surrogates and values above 0x10FFFF are refused as well.
        const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// A lone "-" is not an option, so it can serve as a value.
bool looks_like_option(std::string_view token) {
    return token.size() > 1 && token.front() == '-';
}

bool looks_like_negative_number(std::string_view token) {
    return token.size() > 1 && token.front() == '-' && read_real(token).has_value();
}

// Serves one parse. The position is a member, so when run calls itself for a subcommand, the inner
// call goes on at the token after the subcommand's name.
class Parser {
  public:
    Parser(std::span<const std::string_view> tokens) : tokens_(tokens) {}

    // Returns at the first error or display request. A help option therefore wins over mistakes
    // further right, and the conflict check at the end is not reached.
    ParseOutcome run(const Command& command, std::string_view path, bool version_disabled) {
        // Once a command disables the version flag, every subcommand below it inherits that
        // through the recursive call.
        version_disabled = version_disabled || command.version_flag_disabled();
        const std::string usage = usage_line(command, path);
        ArgMatches matches;
        std::vector<ArgMatches::Entry*> entries;
        entries.reserve(command.args().size());
        // The loop below keeps pointers to the entries, so the space is reserved first; growth
        // during add_entry would leave them dangling. The pointer at index k belongs to the
        // argument at index k.
        matches.reserve_entries(command.args().size());
        for (const auto& a : command.args())
            entries.push_back(&matches.add_entry(a.id, *a.kind.type));
        // Counts uses by argument index, for refusing repeats, finding conflicts and choosing
        // which defaults to fill in.
        std::vector<int> occurrences(command.args().size(), 0);

        auto error = [&usage](ArgErrorKind kind, std::string message) -> ParseOutcome {
            return ArgError{kind, std::move(message), usage};
        };
        auto help = [&]() -> ParseOutcome {
            return ParseDisplay{ParseDisplay::Kind::help,
                                render_help_impl(command, path, version_disabled)};
        };
        const bool auto_version = automatic_version(command, version_disabled);

        // Reads the values of one occurrence; an error outcome when one is refused.
        auto take =
            [&](std::size_t index,
                std::optional<std::string_view> inline_value) -> std::optional<ParseOutcome> {
            const Arg& a = command.args()[index];
            ArgMatches::Entry& entry = *entries[index];
            // Only a list may appear again, and its values then add up. A repeated flag is an
            // error, also inside one token such as "-vv".
            if (a.action != ArgAction::append && occurrences[index] > 0)
                return error(ArgErrorKind::argument_used_more_than_once,
                             "the argument '" + a.display() + "' cannot be used multiple times");
            ++occurrences[index];
            entry.given = true;
            switch (a.action) {
                case ArgAction::help:
                    return help();
                case ArgAction::version:
                    return ParseOutcome(
                        ParseDisplay{ParseDisplay::Kind::version, command.render_version()});
                case ArgAction::flag:
                    // A flag refuses anything after "=", even "true" or nothing at all.
                    if (inline_value)
                        return error(ArgErrorKind::unknown_argument,
                                     "unexpected value '" + std::string(*inline_value) + "' for '" +
                                         a.display() + "' found; no more were expected");
                    entry.values.assign(1, std::any(true));
                    return std::nullopt;
                case ArgAction::set:
                case ArgAction::append:
                    break;
            }
            std::vector<std::string_view> texts;
            // The "=" form gives exactly one value, also for a list, and skips the dash test:
            // "--name=-x" yields "-x". "--name=" yields an empty text, which counts as supplied
            // and is left to the kind to judge.
            if (inline_value) {
                texts.push_back(*inline_value);
            } else {
                auto acceptable = [&a](std::string_view t) {
                    return t != "--" && (!looks_like_option(t) ||
                                         (a.negative_numbers && looks_like_negative_number(t)));
                };
                // A single argument stops after one token. A list takes all up to the next option
                // or "--", so a subcommand name directly after its values is taken as a value too.
                while (pos_ < tokens_.size() && acceptable(tokens_[pos_])) {
                    texts.push_back(tokens_[pos_++]);
                    if (a.action == ArgAction::set) break;
                }
            }
            if (texts.empty())
                return error(ArgErrorKind::missing_value,
                             "a value is required for '" + a.display() + "' but none was supplied");
            for (std::string_view text : texts) {
                if (!a.choices.empty() &&
                    std::find(a.choices.begin(), a.choices.end(), text) == a.choices.end())
                    return error(ArgErrorKind::invalid_value,
                                 "invalid value '" + std::string(text) + "' for '" + a.display() +
                                     "' [possible values: " + join(a.choices, ", ") + "]");
                std::any value;
                std::string message;
                if (!a.kind.parse(text, value, message))
                    return error(ArgErrorKind::invalid_value, "invalid value '" +
                                                                  std::string(text) + "' for '" +
                                                                  a.display() + "': " + message);
                // Values from earlier texts may already be stored when a later one is refused; the
                // error is returned in place of matches, so they are dropped with it.
                entry.values.push_back(std::move(value));
            }
            return std::nullopt;
        };

        auto find_long = [&](std::string_view name) -> std::optional<std::size_t> {
            for (std::size_t k = 0; k < command.args().size(); ++k)
                if (command.args()[k].long_name == name) return k;
            return std::nullopt;
        };
        auto find_short = [&](char c) -> std::optional<std::size_t> {
            for (std::size_t k = 0; k < command.args().size(); ++k)
                if (command.args()[k].short_name == c) return k;
            return std::nullopt;
        };

        while (pos_ < tokens_.size()) {
            // The position moves past the option before take runs, so take finds the first
            // candidate value there.
            const std::string_view token = tokens_[pos_++];
            if (token == "--") {
                // There are no positional arguments, so "--" may only come last; whatever follows
                // it is refused.
                if (pos_ < tokens_.size())
                    return error(ArgErrorKind::unknown_argument,
                                 "unexpected argument '" + std::string(tokens_[pos_]) + "' found");
                break;
            }
            if (token.size() > 2 && token.starts_with("--")) {
                std::string_view name = token.substr(2);
                std::optional<std::string_view> inline_value;
                // Splits at the first "=" only: "--name=a=b" gives the name "name" and the value
                // "a=b".
                if (auto eq = name.find('='); eq != std::string_view::npos) {
                    inline_value = name.substr(eq + 1);
                    name = name.substr(0, eq);
                }
                const auto index = find_long(name);
                // The built-in help and version names are tried only after the definitions, so a
                // command can define its own options under these names.
                if (!index) {
                    if (name == "help") return help();
                    if (name == "version" && auto_version)
                        return ParseOutcome(
                            ParseDisplay{ParseDisplay::Kind::version, command.render_version()});
                    return error(ArgErrorKind::unknown_argument,
                                 "unexpected argument '" + std::string(token) + "' found");
                }
                if (auto stop = take(*index, inline_value)) return std::move(*stop);
                continue;
            }
            if (looks_like_option(token)) {
                // Walks a cluster letter by letter, so "-ab" acts as "-a -b" as long as the
                // letters take no value.
                for (std::size_t j = 1; j < token.size(); ++j) {
                    const char c = token[j];
                    const auto index = find_short(c);
                    if (!index) {
                        if (c == 'h') return help();
                        if (c == 'V' && auto_version)
                            return ParseOutcome(ParseDisplay{ParseDisplay::Kind::version,
                                                             command.render_version()});
                        // A byte of a multi-byte character says nothing alone: show the rest.
                        const std::string shown = static_cast<unsigned char>(c) < 0x80
                                                      ? std::string(1, c)
                                                      : std::string(token.substr(j));
                        return error(ArgErrorKind::unknown_argument,
                                     "unexpected argument '-" + shown + "' found");
                    }
                    // A letter that takes a value claims the rest of the token: "-n5" and "-n=5"
                    // both give "5". The break then keeps those characters from being read as more
                    // letters.
                    if (command.args()[*index].takes_value() && j + 1 < token.size()) {
                        std::string_view rest = token.substr(j + 1);
                        if (rest.front() == '=') rest.remove_prefix(1);
                        if (auto stop = take(*index, rest)) return std::move(*stop);
                        break;
                    }
                    // Reached by flags and by a value letter at the end of the token, which looks
                    // for its value in the tokens that follow.
                    if (auto stop = take(*index, std::nullopt)) return std::move(*stop);
                }
                continue;
            }
            // Any token that is not an option has to name a subcommand. The message below depends
            // on whether this command has any.
            const Command* sub = command.find_subcommand(token);
            if (!sub) {
                if (!command.subcommands().empty())
                    return error(ArgErrorKind::invalid_subcommand,
                                 "unrecognized subcommand '" + std::string(token) + "'");
                return error(ArgErrorKind::unknown_argument,
                             "unexpected argument '" + std::string(token) + "' found");
            }
            const std::string sub_path =
                path.empty() ? command.name() : std::string(path) + " " + command.name();
            // The inner run consumes all remaining tokens, so options of this command must come
            // before the subcommand's name. An error or display from inside is passed up
            // unchanged, ahead of this command's own conflict check.
            ParseOutcome sub_outcome = run(*sub, sub_path, version_disabled);
            if (auto* sub_matches = std::get_if<ArgMatches>(&sub_outcome))
                matches.set_subcommand(sub->name(), std::move(*sub_matches));
            else
                return sub_outcome;
            break;
        }

        // Looks at arguments the user wrote, so a default value cannot cause a conflict. It waits
        // until all tokens are read because either side may come first.
        for (std::size_t k = 0; k < command.args().size(); ++k) {
            if (!occurrences[k]) continue;
            for (const auto& other : command.args()[k].conflicts) {
                for (std::size_t m = 0; m < command.args().size(); ++m) {
                    if (command.args()[m].id == other && occurrences[m])
                        return error(ArgErrorKind::argument_conflict,
                                     "the argument '" + command.args()[k].display() +
                                         "' cannot be used with '" + command.args()[m].display() +
                                         "'");
                }
            }
        }

        for (std::size_t k = 0; k < command.args().size(); ++k) {
            if (occurrences[k]) continue;
            const Arg& a = command.args()[k];
            // A flag that was not used stores false, so reading it finds a value. A single or list
            // argument without a default keeps an empty entry instead.
            if (a.action == ArgAction::flag && a.default_texts.empty()) {
                entries[k]->values.assign(1, std::any(false));
                continue;
            }
            // Help and version actions hold no value, so their entries stay empty.
            if (!a.takes_value() && a.action != ArgAction::flag) continue;
            for (std::string_view text : a.default_texts) {
                std::any value;
                std::string message;
                // Definitions are ours: a default its own kind refuses is a programming error.
                if (!a.kind.parse(text, value, message))
                    invariant_stop("default '" + std::string(text) + "' of `" + a.id +
                                   "` is refused: " + message);
                entries[k]->values.push_back(std::move(value));
            }
        }
        return matches;
    }

  private:
    std::span<const std::string_view> tokens_;
    std::size_t pos_ = 0;
};

}  // namespace

ParseOutcome parse_args(const Command& command, std::span<const std::string> argv) {
    std::vector<std::string_view> views(argv.begin(), argv.end());
    // Checks all strings up front, the program name included, so error messages that quote an
    // argument contain valid text.
    for (std::string_view v : views)
        if (!valid_utf8(v))
            return ArgError{ArgErrorKind::invalid_utf8,
                            "invalid UTF-8 was detected in one or more arguments",
                            usage_line(command, {})};
    std::span<const std::string_view> tokens(views);
    // Drops the program name; an empty list is allowed and parses as if no arguments were given.
    if (!tokens.empty()) tokens = tokens.subspan(1);
    return Parser(tokens).run(command, {}, false);
}

ParseOutcome parse_args(const Command& command, std::initializer_list<std::string_view> argv) {
    // The copies die when this call returns, so a kind's parser must copy whatever text it wants
    // to keep, as read_text_value does.
    std::vector<std::string> owned(argv.begin(), argv.end());
    return parse_args(command, std::span<const std::string>(owned));
}

}  // namespace rilk
