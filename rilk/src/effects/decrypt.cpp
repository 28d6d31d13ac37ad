/*
 * Builds a typing scene and three chained decrypt scenes for every character, then plays them in
 * two stages. build makes all random draws for symbols, colours and durations up front, so during
 * playback chance decides only whether a tick types. next_frame first empties typing_queue_, waits
 * until the active set has run dry, and then calls start_decrypting, which puts every character
 * back into that set. From there the scene-complete events carry each character onwards, and the
 * run ends when the set is empty again.
 */
#include "effects/decrypt.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

constinit LazyDefault kTypingSpeed{2};

// These names are the only link between the scenes made in build, the events that chain them and
// the activations in next_frame, so each is written once here.
constexpr std::string_view kTyping = "typing";
constexpr std::string_view kFastDecrypt = "fast_decrypt";
constexpr std::string_view kSlowDecrypt = "slow_decrypt";
constexpr std::string_view kDiscovered = "discovered";

// Out of 0..100, a typing tick at or below this types; a slow frame at or below the other is a
// long one.
constexpr std::int64_t kTypeChance = 75;
// Counting both ends, the roll has 101 outcomes: 76 of them type and 31 give a long frame.
constexpr std::int64_t kLongFrameChance = 30;

// Encodes one code point as one, two or three bytes, which covers everything up to U+FFFF; there
// is no four-byte form. U+00AE becomes C2 AE, and U+2588 becomes E2 96 88.
std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

ColorPair fg_only(const Color& color) {
    return ColorPair{color, std::nullopt};
}

// At two ticks a frame this is 160 ticks for every character, so they all leave the fast scene
// together and drift apart only in the slow one.
constexpr std::size_t kFastFrames = 80;

// The fade of a discovered character: white into its colour, in ten steps.
Gradient fade_from_white(const Color& to) {
    return two_stop_gradient(Color::from_rgb(0xff, 0xff, 0xff), to, 10);
}

}  // namespace

// Both ends of a span are included, giving 94 + 24 + 127 + 278 = 523 symbols. Draws pick by index,
// so reordering the spans changes what a given random sequence shows, and changing the total
// requires kCipherSymbols to follow.
std::vector<std::string> decrypt_cipher_symbols() {
    struct Span {
        char32_t first, last;
    };
    constexpr Span spans[] = {{0x21, 0x7E}, {0x2588, 0x259F}, {0x2500, 0x257E}, {0xAE, 0x1C3}};
    std::vector<std::string> symbols;
    symbols.reserve(523);
    for (const Span& span : spans)
        for (char32_t cp = span.first; cp <= span.last; ++cp) symbols.push_back(utf8(cp));
    return symbols;
}

// The option names given here must match the strings that from_matches reads.
Command DecryptConfig::add_options(Command cmd) {
    cmd.group("DecryptConfig");
    cmd.arg(Arg::single("typing_speed", kinds::positive_int())
                .help("Number of characters typed per keystroke")
                .default_value(kTypingSpeed.text()));
    cmd.arg(Arg::list("ciphertext_colors", kinds::color())
                .help("Space separated, unquoted, list of colors for the ciphertext. Color will be "
                      "randomly selected for each character")
                .default_values({"008000", "00cb00", "00ff00"}));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the character gradient", {"eda000"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

ArgResult<DecryptConfig> DecryptConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    DecryptConfig config{
        .typing_speed = read.one<std::int64_t>("typing_speed"),
        .ciphertext_colors = read.many<Color>("ciphertext_colors"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

// The pool has to be filled before build runs, because build checks its size and draws from it.
Decrypt::Decrypt(DecryptConfig config)
    : config_(std::move(config)), cipher_symbols_(decrypt_cipher_symbols()) {}

// Works in passes over the same ids: final colours, empty scenes, typing frames, then decrypt
// frames and events. Both id lists are appended to, so it expects a freshly constructed object.
std::optional<InputError> Decrypt::build(EngineCtx& ctx) {
    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    const FinalColors final = std::move(made).value();
    for (std::size_t i = 0; i < final.ids.size(); ++i)
        final_colors_.insert(final.ids[i], final.pairs[i]);

    // Every character's scenes first, their frames after: a tick then walks the scene records of
    // consecutive characters side by side instead of scattered between their frame lists.
    for (const CharId id : final.ids) {
        Character& ch = ctx.terminal.character(id);
        for (const std::string_view scene : {kTyping, kFastDecrypt, kSlowDecrypt, kDiscovered})
            ch.animation.new_scene(false, std::nullopt, std::nullopt, scene, ch.from_input);
    }

    // Lives only as long as this call. Its keys fall into three ranges that must not overlap: with
    // 3 cipher colours, symbols take 0 to 1568, blocks 1569 to 1580, and fades start at 1581.
    BuildLooks shared;
    shared.colors = config_.ciphertext_colors.size();
    shared.final_index.emplace(final.final.gradient.spectrum);
    // cipher_key uses this size as its stride, so a longer pool would give two different looks the
    // same key.
    if (cipher_symbols_.size() != kCipherSymbols) invariant_stop("decrypt: cipher pool size");

    // Every character's typing draws come before any decrypt draw.
    const SharedId typing = SharedId::interned(kTyping);
    constexpr std::string_view kBlocks[] = {"▉", "▓", "▒", "░"};
    for (const CharId id : final.ids) {
        Scene& scene = scene_of(ctx, id, typing);
        scene.reserve_frames(std::size(kBlocks) + 1);
        for (std::size_t b = 0; b < std::size(kBlocks); ++b) {
            // Each block draws its own colour, so the cursor can change colour as it shrinks. Four
            // blocks of two ticks and one symbol tick make nine ticks of typing.
            const std::size_t c = choice_index(ctx.rng, config_.ciphertext_colors.size());
            if (Result<void> r = shared.looks.add(scene, shared.block_key(c, b), kBlocks[b], 2,
                                                  fg_only(config_.ciphertext_colors[c]));
                !r)
                return InputError::other(r.error());
        }
        // Symbol first, then colour: swapping these two draws would change the result for the same
        // random sequence.
        const std::size_t s = choice_index(ctx.rng, cipher_symbols_.size());
        const std::size_t c = choice_index(ctx.rng, config_.ciphertext_colors.size());
        if (Result<void> r = shared.looks.add(scene, shared.cipher_key(c, s), cipher_symbols_[s], 1,
                                              fg_only(config_.ciphertext_colors[c]));
            !r)
            return InputError::other(r.error());
        typing_queue_.push_back(id);
    }

    const std::vector<Color>& finals = final.final.gradient.spectrum;
    for (const CharId id : final.ids) {
        if (std::optional<InputError> error = add_decrypt_scenes(ctx, id, finals, shared))
            return error;
        all_ids_.push_back(id);
    }
    return std::nullopt;
}

// Hands out a run of `steps` consecutive keys for each new pair of symbol and fade, and the same
// run again for a known pair. With 3 cipher colours and 11 steps the first pair gets 1581 to 1591
// and the second starts at 1592. `steps` must be the same on every call, or the runs would
// overlap; `fade` must stay below `fades_made` to keep the pairs distinct.
std::size_t Decrypt::BuildLooks::fade_key(std::string_view symbol, std::size_t fade,
                                          std::size_t fades_made, std::size_t steps) {
    const std::size_t slot = symbols.try_emplace(std::string(symbol), symbols.size()).first->second;
    const std::size_t first = colors * (kCipherSymbols + 4) + symbol_fades.size() * steps;
    return symbol_fades.try_emplace(slot * fades_made + fade, first).first->second;
}

// Fills the three scenes in the order they play and then links them. A failure from a frame or an
// event ends the build through the returned error.
std::optional<InputError> Decrypt::add_decrypt_scenes(EngineCtx& ctx, CharId id,
                                                      const std::vector<Color>& finals,
                                                      BuildLooks& shared) {
    const SharedId fast = SharedId::interned(kFastDecrypt);
    const SharedId slow = SharedId::interned(kSlowDecrypt);
    const SharedId discovered = SharedId::interned(kDiscovered);

    // Drawn once and used for both the fast and the slow scene, so a character keeps its cipher
    // colour while its symbols change.
    const std::size_t c = choice_index(ctx.rng, config_.ciphertext_colors.size());
    const ColorPair cipher = fg_only(config_.ciphertext_colors[c]);
    {
        Scene& scene = scene_of(ctx, id, fast);
        scene.reserve_frames(kFastFrames);
        for (std::size_t i = 0; i < kFastFrames; ++i) {
            const std::size_t s = choice_index(ctx.rng, cipher_symbols_.size());
            if (Result<void> r =
                    shared.looks.add(scene, shared.cipher_key(c, s), cipher_symbols_[s], 2, cipher);
                !r)
                return InputError::other(r.error());
        }
    }

    {
        Scene& scene = scene_of(ctx, id, slow);
        // The spread in length comes from here: one frame of 3 ticks at the least, 15 frames of 59
        // ticks, or 885, at the most. That is why characters are discovered at different moments.
        const std::int64_t frames = ctx.rng.randint(1, 15);
        scene.reserve_frames(static_cast<std::size_t>(frames));
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::size_t s = choice_index(ctx.rng, cipher_symbols_.size());
            const std::int64_t roll = ctx.rng.randint(0, 100);
            const std::int64_t duration =
                roll <= kLongFrameChance ? ctx.rng.randint(35, 59) : ctx.rng.randint(3, 5);
            if (Result<void> r = shared.looks.add(scene, shared.cipher_key(c, s),
                                                  cipher_symbols_[s], duration, cipher);
                !r)
                return InputError::other(r.error());
        }
    }

    {
        const bool dynamic =
            ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
        const ColorPair& pair = final_colors_.at(id);
        // Only dynamic handling may leave a character without a foreground; the lookup below
        // dereferences it otherwise.
        if (!dynamic && !pair.fg) invariant_stop("gradient mapping fg");
        Scene& scene = scene_of(ctx, id, discovered);
        const std::string& symbol = ctx.terminal.character(id).symbol;
        // Without "dynamic" handling the fade runs from white into a colour of the final
        // gradient: one fade per colour, and each of its looks made once per symbol.
        const std::size_t f = dynamic || code_points(symbol) != 1
                                  ? finals.size()
                                  : shared.final_index->find(*pair.fg);
        // An index equal to finals.size() stands for "no shared fade" and leads to the other
        // branch.
        if (f < finals.size()) {
            // Sized once and never again, so the reference taken next stays valid while the fade
            // is filled in.
            if (shared.fades.empty()) shared.fades.resize(finals.size());
            std::vector<Color>& fade = shared.fades[f];
            if (fade.empty()) fade = fade_from_white(*pair.fg).spectrum;
            const std::size_t first = shared.fade_key(symbol, f, finals.size(), fade.size());
            scene.reserve_frames(fade.size());
            for (std::size_t k = 0; k < fade.size(); ++k)
                if (Result<void> r =
                        shared.looks.add(scene, first + k, symbol, 5, fg_only(fade[k]));
                    !r)
                    return InputError::other(r.error());
        } else {
            // Handles dynamic colours, symbols that are not exactly one code point, and colours
            // absent from the final gradient. The background fades only under dynamic handling,
            // and a character with neither colour gets a single uncoloured frame of 5 ticks.
            std::optional<Gradient> fg, bg;
            if (pair.fg) fg = fade_from_white(*pair.fg);
            if (dynamic && pair.bg) bg = fade_from_white(*pair.bg);
            Result<void> r = (fg || bg) ? scene.add_gradient_frames(
                                              {symbol}, 5, fg ? &*fg : nullptr, bg ? &*bg : nullptr)
                                        : scene.add_frame(symbol, 5, std::nullopt);
            if (!r) return InputError::other(r.error());
        }
    }

    // Nothing is registered for the typing scene, so a typed character rests on its cipher symbol
    // until start_decrypting; nothing follows the discovered scene either.
    if (Result<void> r = ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(fast),
                                            EventAction::activate_scene(slow));
        !r)
        return InputError::other(r.error());
    if (Result<void> r = ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(slow),
                                            EventAction::activate_scene(discovered));
        !r)
        return InputError::other(r.error());
    return std::nullopt;
}

// Must run only once typing has settled, since it replaces the whole active set. Setting
// decrypting_ is what lets next_frame treat the next empty set as the end.
void Decrypt::start_decrypting(EngineCtx& ctx) {
    ctx.active.clear();
    for (const CharId id : all_ids_) ctx.active.insert(id);
    const SharedId fast = SharedId::interned(kFastDecrypt);  // found by identity
    // Starting a scene raises nothing here (only completions are registered), so the order
    // is free: the list at hand rather than a copy of the active set.
    for_each_prefetched(ctx.terminal, all_ids_,
                        [&](CharId id) { ctx.activate_scene(*this, id, fast); });
    decrypting_ = true;
}

// Each call is one tick, and no value means the effect is over. The branches are tried in order:
// decrypting, typing, then the case where nothing is left to type.
std::optional<std::string> Decrypt::next_frame(EngineCtx& ctx) {
    if (decrypting_) {
        if (ctx.active.count == 0) return std::nullopt;
    } else if (!typing_queue_.empty()) {
        // A failed roll types nothing but the tick still goes on to the update, so characters
        // already typed keep moving. At speed 2 this averages about 1.5 characters a tick.
        if (ctx.rng.randint(0, 100) <= kTypeChance) {
            // A huge typing speed stops with the queue rather than counting out its passes.
            for (std::size_t n = bounded_repeats(config_.typing_speed, typing_queue_.size()); n > 0;
                 --n) {
                const CharId id = typing_queue_.front();
                typing_queue_.pop_front();
                ctx.terminal.set_visible(id, true);
                ctx.activate_scene(*this, id, kTyping);
                // Without this entry the empty-set test below could start the decryption while the
                // character is still typing.
                ctx.active.insert(id);
            }
        }
    } else if (ctx.active.count == 0) {
        // Everything typed and settled before any tick stepped it (nothing was typed at all).
        start_decrypting(ctx);
        // Still empty after the start means there are no characters at all, so no frame is
        // produced.
        if (ctx.active.count == 0) return std::nullopt;
    }
    ctx.update(*this);
    // Tested after the update, because that is where the last typing scene can finish.
    if (!decrypting_ && typing_queue_.empty() && ctx.active.count == 0) {
        // Everything typed and settled: all characters decrypt at once, which the next tick
        // would start before anything else; this one had next to nothing to do.
        return end_tick_then(ctx, [&] { start_decrypting(ctx); });
    }
    return end_tick(ctx);
}

}  // namespace rilk
