#pragma once
// The engine's own small argument parser.
//
// Why not a packaged one: we need a list option whose values keep their commas, several default
// texts per list option, typed results that are taken out of the matches (a second take finds
// nothing, a wrong type is a broken invariant), definitions that can be inspected and compared,
// and exactly one level of subcommands. It supports only the grammar the engine uses: long and
// short options, "--long=value", flags, lists, negative numbers as values where an option allows
// them, help and version. It never prints and never exits: help and version come back as
// outcomes with their rendered text, and the caller decides what to do with them.
#include <any>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "utils/invariant.hpp"

namespace rilk {

// ---- value kinds ------------------------------------------------------------

// The outcome of reading one option text: the value, or the message that rejects the text.
template <class T>
struct Parsed {
    std::optional<T> value;
    std::string message;

    static Parsed ok(T v) { return Parsed{std::move(v), {}}; }
    static Parsed fail(std::string m) { return Parsed{std::nullopt, std::move(m)}; }
};

// A value kind with its result type erased, so one definition type holds every kind. Kinds are
// plain functions, which keeps definitions comparable.
struct ValueKind {
    using Fn = bool (*)(std::string_view text, std::any& out, std::string& message);
    Fn parse = nullptr;
    const std::type_info* type = nullptr;

    friend bool operator==(const ValueKind& a, const ValueKind& b) {
        return a.parse == b.parse && (a.type == b.type || (a.type && b.type && *a.type == *b.type));
    }
};

namespace detail {
template <auto Fn>
bool erased_kind(std::string_view text, std::any& out, std::string& message) {
    auto parsed = Fn(text);
    if (!parsed.value) {
        message = std::move(parsed.message);
        return false;
    }
    out = std::move(*parsed.value);
    return true;
}
template <class R>
struct ParsedValue;
template <class T>
struct ParsedValue<Parsed<T>> {
    using type = T;
};
}  // namespace detail

// The kind made of a function `Parsed<T> fn(std::string_view)`.
template <auto Fn>
ValueKind kind_of() {
    using T = typename detail::ParsedValue<decltype(Fn(std::string_view{}))>::type;
    return ValueKind{&detail::erased_kind<Fn>, &typeid(T)};
}

// The parser's own readings: booleans ("true"/"false", what flags hold), signed and unsigned
// 64-bit integers without range rules, texts as written (UTF-8 already checked).
Parsed<bool> read_bool_value(std::string_view text);
Parsed<std::int64_t> read_int_value(std::string_view text);
Parsed<std::uint64_t> read_uint_value(std::string_view text);
Parsed<std::string> read_text_value(std::string_view text);

// ---- definitions ------------------------------------------------------------

enum class ArgAction : std::uint8_t {
    set,      // one value per occurrence, at most one occurrence
    append,   // one or more values per occurrence, gathered over all occurrences in order
    flag,     // no value: true when given, else its default ("false" when none is set)
    version,  // no value: the parse ends with the version display
    help,     // no value: the parse ends with the help text
};

struct Arg {
    std::string id;
    std::string long_name;   // without the leading "--"
    char short_name = 0;     // 0: none
    std::string value_name;  // shown in help and errors
    std::string help_text;
    ArgAction action = ArgAction::set;
    ValueKind kind;
    // Default texts are read by the kind exactly like typed values. They are views: literal texts
    // and lazily built texts both live for the whole process, so a definition never copies them.
    std::vector<std::string_view> default_texts;
    std::vector<std::string_view> choices;  // when not empty, a value must be one of these
    std::vector<std::string> conflicts;     // ids that cannot be given together with this one
    bool hidden = false;
    bool negative_numbers = false;  // "-1" is taken as a value rather than as an option

    // id "final_gradient_stops" gives "--final-gradient-stops" and "FINAL_GRADIENT_STOPS".
    static Arg single(std::string id, ValueKind kind);
    static Arg list(std::string id, ValueKind kind);
    static Arg flag(std::string id);
    static Arg version_flag(std::string id);

    Arg& help(std::string text) &;
    Arg&& help(std::string text) && { return std::move(help(std::move(text))); }
    Arg& short_flag(char c) &;
    Arg&& short_flag(char c) && { return std::move(short_flag(c)); }
    Arg& value_name_text(std::string name) &;
    Arg&& value_name_text(std::string name) && {
        return std::move(value_name_text(std::move(name)));
    }
    Arg& default_value(std::string_view text) &;
    Arg&& default_value(std::string_view text) && { return std::move(default_value(text)); }
    Arg& default_values(std::initializer_list<std::string_view> texts) &;
    Arg&& default_values(std::initializer_list<std::string_view> texts) && {
        return std::move(default_values(texts));
    }
    Arg& possible_values(std::initializer_list<std::string_view> values) &;
    Arg&& possible_values(std::initializer_list<std::string_view> values) && {
        return std::move(possible_values(values));
    }
    Arg& conflicts_with(std::string id) &;
    Arg&& conflicts_with(std::string id) && { return std::move(conflicts_with(std::move(id))); }
    Arg& hide() &;
    Arg&& hide() && { return std::move(hide()); }
    Arg& allow_negative_numbers() &;
    Arg&& allow_negative_numbers() && { return std::move(allow_negative_numbers()); }

    bool takes_value() const { return action == ArgAction::set || action == ArgAction::append; }
    // "--tab-width <TAB_WIDTH>", "--include-effects <INCLUDE_EFFECTS>...", "--no-color".
    std::string display() const;

    friend bool operator==(const Arg&, const Arg&) = default;
};

// Several members may be given together and none is required: that is the only kind of group
// the engine defines.
struct ArgGroup {
    std::string id;
    std::vector<std::string> members;

    friend bool operator==(const ArgGroup&, const ArgGroup&) = default;
};

class Command {
  public:
    Command() = default;
    explicit Command(std::string name) : name_(std::move(name)) {}

    // Starts a group: every option added after it, until the next group, becomes a member.
    Command& group(std::string id) &;
    Command&& group(std::string id) && { return std::move(group(std::move(id))); }
    Command& arg(Arg arg) &;
    Command&& arg(Arg a) && { return std::move(arg(std::move(a))); }
    Command& subcommand(Command sub) &;
    Command&& subcommand(Command sub) && { return std::move(subcommand(std::move(sub))); }
    Command& about(std::string text) &;
    Command&& about(std::string text) && { return std::move(about(std::move(text))); }
    Command& version(std::string text) &;
    Command&& version(std::string text) && { return std::move(version(std::move(text))); }
    // Drops the automatic "--version" for this command and, inherited, for its subcommands.
    Command& disable_version_flag() &;
    Command&& disable_version_flag() && { return std::move(disable_version_flag()); }

    const std::string& name() const { return name_; }
    const std::string& about_text() const { return about_; }
    const std::string& version_text() const { return version_; }
    bool version_flag_disabled() const { return version_flag_disabled_; }
    const std::vector<Arg>& args() const { return args_; }
    const std::vector<ArgGroup>& groups() const { return groups_; }
    const std::vector<Command>& subcommands() const { return subcommands_; }
    std::vector<std::string> subcommand_names() const;
    const Arg* find_arg(std::string_view id) const;
    const Command* find_subcommand(std::string_view name) const;

    // Help of this command; `path` is what stands before it ("rilk" for a subcommand of rilk).
    std::string render_help(std::string_view path = {}) const;
    std::string render_version() const;

    friend bool operator==(const Command&, const Command&) = default;

  private:
    std::string name_;
    std::string about_;
    std::string version_;
    bool version_flag_disabled_ = false;
    std::vector<Arg> args_;
    std::vector<ArgGroup> groups_;
    std::vector<Command> subcommands_;
    bool group_open_ = false;
};

// ---- parse results ----------------------------------------------------------

enum class ArgErrorKind : std::uint8_t {
    unknown_argument,
    invalid_value,
    missing_value,
    argument_conflict,
    argument_used_more_than_once,
    invalid_utf8,
    missing_required_argument,
    missing_subcommand,
    invalid_subcommand,
};

struct ArgError {
    ArgErrorKind kind;
    std::string message;
    std::string usage;  // "rilk [OPTIONS] [COMMAND]"; empty when no command is at hand

    // "error: <message>", with the usage line when there is one.
    std::string render() const;

    friend bool operator==(const ArgError&, const ArgError&) = default;
};

// A reading that either gives a value or stops with the parser's error.
template <class T>
class ArgResult {
  public:
    ArgResult(T value) : state_(std::move(value)) {}
    ArgResult(ArgError error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & {
        if (!ok()) invariant_stop("ArgResult::value on an error");
        return std::get<0>(state_);
    }
    T&& value() && { return std::move(value()); }
    const ArgError& error() const {
        if (ok()) invariant_stop("ArgResult::error on a value");
        return std::get<1>(state_);
    }

  private:
    std::variant<T, ArgError> state_;
};

// A take whose definition and access disagree: the option id and what went wrong.
struct TakeMismatch {
    std::string id;
    std::string description;
};

// The result of a typed take that reports a mismatch instead of stopping.
template <class T>
using TakeOutcome = std::variant<std::optional<T>, TakeMismatch>;

// Stops the program with "Mismatch between definition and access of `{id}`. {description}".
[[noreturn]] void stop_on_mismatch(const TakeMismatch& mismatch);

template <class T>
std::optional<T> unwrap_take(TakeOutcome<T> outcome) {
    if (auto* mismatch = std::get_if<TakeMismatch>(&outcome)) stop_on_mismatch(*mismatch);
    return std::move(std::get<0>(outcome));
}

// The readable name of a type, for mismatch descriptions.
std::string type_display_name(const std::type_info& type);

// What a parse found. Values are taken out by typed takes: a taken option holds nothing more,
// and the chosen subcommand is taken out as a whole.
class ArgMatches {
  public:
    struct Entry {
        std::string id;
        const std::type_info* type = nullptr;
        std::vector<std::any> values;
        bool given = false;  // on the command line rather than from a default
    };

    // One value of the option (the first, when it holds several), or none.
    template <class T>
    TakeOutcome<T> try_take_one(std::string_view id) {
        Entry* entry = nullptr;
        if (auto mismatch = check_access(id, typeid(T), entry)) return std::move(*mismatch);
        if (entry->values.empty()) return std::optional<T>{};
        std::optional<T> value(std::move(*std::any_cast<T>(&entry->values.front())));
        entry->values.clear();
        return value;
    }

    // Every value of the option in order, or none when it holds none.
    template <class T>
    TakeOutcome<std::vector<T>> try_take_many(std::string_view id) {
        Entry* entry = nullptr;
        if (auto mismatch = check_access(id, typeid(T), entry)) return std::move(*mismatch);
        if (entry->values.empty()) return std::optional<std::vector<T>>{};
        std::vector<T> values;
        values.reserve(entry->values.size());
        for (auto& v : entry->values) values.push_back(std::move(*std::any_cast<T>(&v)));
        entry->values.clear();
        return std::optional<std::vector<T>>(std::move(values));
    }

    // The same takes, stopping the program on a mismatch.
    template <class T>
    std::optional<T> take_one(std::string_view id) {
        return unwrap_take(try_take_one<T>(id));
    }
    template <class T>
    std::optional<std::vector<T>> take_many(std::string_view id) {
        return unwrap_take(try_take_many<T>(id));
    }

    // Whether the option was written on the command line (not only defaulted).
    bool was_given(std::string_view id) const;

    std::optional<std::string_view> subcommand_name() const;
    // Takes the chosen subcommand out: its name and its own matches.
    std::optional<std::pair<std::string, ArgMatches>> take_subcommand();

    // For the parser and for tests that build matches by hand. Reserve first: entries handed
    // out stay valid only while no reallocation happens.
    void reserve_entries(std::size_t count) { entries_.reserve(count); }
    Entry& add_entry(std::string id, const std::type_info& type);
    void set_subcommand(std::string name, ArgMatches matches);

  private:
    std::optional<TakeMismatch> check_access(std::string_view id, const std::type_info& requested,
                                             Entry*& entry);

    std::vector<Entry> entries_;
    std::string subcommand_name_;
    std::unique_ptr<ArgMatches> subcommand_;
};

// Help or version asked for: the text to show, and nothing else happened.
struct ParseDisplay {
    enum class Kind : std::uint8_t { help, version } kind;
    std::string text;
};

using ParseOutcome = std::variant<ArgMatches, ParseDisplay, ArgError>;

// Parses an argument vector whose first element is the program name.
ParseOutcome parse_args(const Command& command, std::span<const std::string> argv);
ParseOutcome parse_args(const Command& command, std::initializer_list<std::string_view> argv);

}  // namespace rilk
