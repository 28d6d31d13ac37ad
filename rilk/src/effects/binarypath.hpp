#pragma once
// binarypath: every character travels home as its code point in binary digits along a random
// staircase; arrived groups collapse into the character, then a diagonal wave brightens the text
// into its final colours.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct BinaryPathConfig {
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;
    std::vector<Color> binary_colors;
    double movement_speed = 0.0;
    double active_binary_groups = 0.0;

    static Command add_options(Command subcommand);
    static ArgResult<BinaryPathConfig> from_matches(ArgMatches& matches);
};

// The digits of one character's code point, most significant first; at least eight, zero-filled.
std::string binary_digits(std::string_view symbol);

struct BinaryGroup {
    std::vector<CharId> digits;
    std::size_t released = 0;  // digits[released..] are still pending
    Coord target;
    CharId character = 0;
    bool in_flight = false;

    bool has_pending_digits() const { return released < digits.size(); }
};

class BinaryPath : public Effect {
  public:
    explicit BinaryPath(BinaryPathConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    // The staircase from a random cell just outside the canvas to `target`, ending with the
    // target three times.
    static std::vector<Coord> staircase(EngineCtx& ctx, Coord target);

    const BinaryPathConfig& config() const { return config_; }
    // Every group in the order the build made them; a group taken for travel is moved to the
    // active groups and left empty here.
    const std::vector<BinaryGroup>& groups() const { return groups_; }
    const std::vector<BinaryGroup>& active_groups() const { return active_groups_; }
    std::int64_t max_active_groups() const { return max_active_groups_; }
    bool travel_complete() const { return travel_complete_; }
    bool brighten_complete() const { return brighten_complete_; }

  private:
    // The two fades of one colour of the final gradient.
    struct ShadeFades {
        std::vector<Color> collapse, brighten;
    };
    // What the fades of many characters share while building: the fades of each final colour,
    // made on first use, and their looks, each made once per symbol.
    struct FadeLooks {
        std::vector<Color> finals;
        std::optional<ColorIndex> final_index;  // of `finals`
        std::vector<ShadeFades> fades;          // per colour of `finals`
        FrameLooks looks;
        std::unordered_map<std::string, std::size_t> symbols;
        std::unordered_map<std::size_t, std::size_t> first_keys;  // symbol and colour: first key
        std::size_t next_key = 0;
    };

    std::optional<InputError> set_up_scenes(EngineCtx& ctx, CharId id, const ColorPair& final,
                                            FadeLooks& shared);
    void travel_step(EngineCtx& ctx);
    void brighten_step(EngineCtx& ctx);

    BinaryPathConfig config_;
    std::vector<BinaryGroup> groups_;
    // The groups not yet taken: each pick is made by its position among them.
    RemainingList pending_{0};
    std::vector<BinaryGroup> active_groups_;
    std::vector<std::vector<CharId>> brighten_groups_;
    std::size_t brighten_next_ = 0;
    FinalColorMap final_colors_;
    std::int64_t max_active_groups_ = 0;
    bool last_frame_shown_ = false;
    bool brighten_complete_ = false;
    bool travel_complete_ = false;
};

}  // namespace rilk
