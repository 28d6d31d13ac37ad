#pragma once
// decrypt: the text is typed in reading order as block cursors that settle on random cipher
// symbols; once all of it stands, every character runs through fast and then slow cipher
// symbols and ends on its own symbol, fading from white to its final colour.
#include <cstddef>
#include <cstdint>
#include <deque>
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

struct DecryptConfig {
    std::int64_t typing_speed = 0;
    std::vector<Color> ciphertext_colors;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<DecryptConfig> from_matches(ArgMatches& matches);
};

// The 523 one-character cipher symbols, in the order every draw indexes: printable ASCII,
// block elements, box drawing (U+2500..U+257E), then U+00AE..U+01C3.
std::vector<std::string> decrypt_cipher_symbols();

class Decrypt : public Effect {
  public:
    // Keeps the record and fills the cipher pool ("new" in the engine's vocabulary).
    explicit Decrypt(DecryptConfig config);

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const DecryptConfig& config() const { return config_; }
    const std::deque<CharId>& typing_queue() const { return typing_queue_; }
    const std::vector<CharId>& all_ids() const { return all_ids_; }
    const std::vector<std::string>& cipher_symbols() const { return cipher_symbols_; }
    bool decrypting() const { return decrypting_; }

  private:
    // Looks shared by the frames of many characters while building, each made once: cipher
    // symbols and blocks in the cipher colours, and the fades of each symbol into each colour
    // of the final gradient.
    struct BuildLooks {
        FrameLooks looks;
        std::size_t colors = 0;                 // cipher colours
        std::optional<ColorIndex> final_index;  // of the final gradient's colours
        std::vector<std::vector<Color>> fades;  // per final gradient colour, made on first use
        std::unordered_map<std::string, std::size_t> symbols;
        std::unordered_map<std::size_t, std::size_t> symbol_fades;  // symbol and fade: first key

        std::size_t cipher_key(std::size_t color, std::size_t symbol) const {
            return color * kCipherSymbols + symbol;
        }
        std::size_t block_key(std::size_t color, std::size_t block) const {
            return colors * kCipherSymbols + color * 4 + block;
        }
        // The first of `steps` keys for the fade `fade` of `symbol`.
        std::size_t fade_key(std::string_view symbol, std::size_t fade, std::size_t fades_made,
                             std::size_t steps);
    };
    static constexpr std::size_t kCipherSymbols = 523;

    // The "fast_decrypt", "slow_decrypt" and "discovered" scenes of one character, chained.
    std::optional<InputError> add_decrypt_scenes(EngineCtx& ctx, CharId id,
                                                 const std::vector<Color>& finals,
                                                 BuildLooks& shared);
    // Every character starts its "fast_decrypt" scene.
    void start_decrypting(EngineCtx& ctx);

    DecryptConfig config_;
    std::deque<CharId> typing_queue_;
    std::vector<CharId> all_ids_;
    std::vector<std::string> cipher_symbols_;
    FinalColorMap final_colors_;
    bool decrypting_ = false;
};

}  // namespace rilk
