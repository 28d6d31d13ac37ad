#pragma once
// Reading a parse result back into an option record, field by field in declared order.
//
//     ArgResult<RainConfig> RainConfig::from_matches(ArgMatches& matches) {
//         OptionReader read(matches);
//         RainConfig config{
//             .rain_colors = read.many<Color>("rain_colors"),
//             .movement_speed = read.one<FloatRange>("movement_speed"),
//             ...
//         };
//         return read.finish(std::move(config));
//     }
//
// Braced initialisers run in order, so the first single-value option without a value is the one
// the error names; after it nothing more is taken. A list without values reads as empty. A take
// whose type differs from the option's definition stops the program (a broken invariant).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "utils/graphics.hpp"

namespace rilk {

// "the following required argument was not provided: <id>"
ArgError missing_required_argument(std::string_view id);

class OptionReader {
  public:
    explicit OptionReader(ArgMatches& matches) : matches_(matches) {}

    // A single-value option; records the missing-argument error when it has none.
    template <class T>
    T one(std::string_view id) {
        if (error_) return T{};
        if (auto value = matches_.take_one<T>(id)) return std::move(*value);
        error_ = missing_required_argument(id);
        return T{};
    }

    // An option that may hold nothing (none then).
    template <class T>
    std::optional<T> optional(std::string_view id) {
        if (error_) return std::nullopt;
        return matches_.take_one<T>(id);
    }

    // A list option; empty when it holds no values.
    template <class T>
    std::vector<T> many(std::string_view id) {
        if (error_) return {};
        if (auto values = matches_.take_many<T>(id)) return std::move(*values);
        return {};
    }

    bool flag(std::string_view id) { return one<bool>(id); }

    bool failed() const { return error_.has_value(); }

    // The record, or the first missing-argument error.
    template <class Record>
    ArgResult<Record> finish(Record record) {
        if (error_) return std::move(*error_);
        return record;
    }

  private:
    ArgMatches& matches_;
    std::optional<ArgError> error_;
};

// The shared options that several readers take the same way. The take_ functions report a
// mismatch between definition and access; the unwrap_ functions stop the program on one.
TakeOutcome<std::vector<Color>> take_final_gradient_stops(ArgMatches& matches);
TakeOutcome<std::vector<std::int64_t>> take_final_gradient_steps(ArgMatches& matches);
std::optional<std::vector<Color>> unwrap_final_gradient_stops(
    TakeOutcome<std::vector<Color>> outcome);
std::optional<std::vector<std::int64_t>> unwrap_final_gradient_steps(
    TakeOutcome<std::vector<std::int64_t>> outcome);
std::optional<GradientDirection> unwrap_final_gradient_direction(
    TakeOutcome<GradientDirection> outcome);
std::optional<std::string> unwrap_print_completion(TakeOutcome<std::string> outcome);

}  // namespace rilk
