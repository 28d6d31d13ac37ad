/*
 * Builds the missing-argument error and gives the final gradient and completion options one shared
 * way of being taken and unwrapped. A take_ function hands back the outcome with any mismatch
 * still in it; its unwrap_ partner consumes that outcome and gives the optional value.
 */
#include "cli/reading.hpp"

namespace rilk {

ArgError missing_required_argument(std::string_view id) {
    return ArgError{ArgErrorKind::missing_required_argument,
                    "the following required argument was not provided: " + std::string(id),
                    {}};
}

TakeOutcome<std::vector<Color>> take_final_gradient_stops(ArgMatches& matches) {
    return matches.try_take_many<Color>("final_gradient_stops");
}

// The element type is std::int64_t, not int, because the take must name the type that the integer
// kinds produce.
TakeOutcome<std::vector<std::int64_t>> take_final_gradient_steps(ArgMatches& matches) {
    return matches.try_take_many<std::int64_t>("final_gradient_steps");
}

std::optional<std::vector<Color>> unwrap_final_gradient_stops(
    TakeOutcome<std::vector<Color>> outcome) {
    return unwrap_take(std::move(outcome));
}

std::optional<std::vector<std::int64_t>> unwrap_final_gradient_steps(
    TakeOutcome<std::vector<std::int64_t>> outcome) {
    return unwrap_take(std::move(outcome));
}

std::optional<GradientDirection> unwrap_final_gradient_direction(
    TakeOutcome<GradientDirection> outcome) {
    return unwrap_take(std::move(outcome));
}

std::optional<std::string> unwrap_print_completion(TakeOutcome<std::string> outcome) {
    return unwrap_take(std::move(outcome));
}

}  // namespace rilk
