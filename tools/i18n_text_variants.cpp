/*
 * Searches for a spelling of a text whose SHA-256 starts with a given prefix.
 * recover_canonical_text derives up to three placeholder forms, finds the replaceable sites in
 * them, and hands form and sites to one Search, raising the number of simultaneous changes pass by
 * pass. Search builds candidates, hashes them with several endings and keeps the first match; its
 * counter runs across forms and passes, so the budget is global. Sites are byte offsets into the
 * UTF-8 text of their own form and must stay with that form.
 */
#include "i18n_text_variants.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/sha256.h"

namespace bf::tools {
namespace {

// One place in the text that may have been typed another way.
struct Site {
    // Offset and length are in bytes; others holds full replacements for that range, without the
    // current spelling.
    std::size_t begin = 0;
    std::size_t length = 0;
    std::vector<std::string> others;
};

constexpr std::string_view NBSP = "\u00A0";
constexpr std::array<std::string_view, 3> DASHES = {"\u2014", "\u2013", "-"};
// Quotes come in pairs, and a pair is retyped in one style.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> QUOTE_PAIRS = {{
    {"\u00AB", "\u00BB"},
    {"\u201E", "\u201C"},
    {"\"", "\""},
    {"\u201C", "\u201D"},
    {"\u201E", "\u201D"},
}};
// Both directions are listed, so the letter is a site whichever way it was typed. Russian text has
// many of them, and the number of combinations grows fast.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> YO = {{
    {"\u0451", "\u0435"},  // ё е
    {"\u0401", "\u0415"},  // Ё Е
    {"\u0435", "\u0451"},
    {"\u0415", "\u0401"},
}};

// Needs at <= text.size(), or substr throws. Near the end substr yields a shorter piece, which
// compares unequal.
bool starts_with_at(std::string_view text, std::size_t at, std::string_view part) {
    return text.substr(at, part.size()) == part;
}

// Takes the length from the UTF-8 lead byte, so the scan moves by whole characters: ж starts with
// 0xD0, giving 2. The cap keeps a character cut off at the end from carrying the position past the
// text. Needs at < text.size().
std::size_t code_point_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::min(length, text.size() - at);
}

bool is_blank_at(std::string_view text, std::size_t at) {
    return starts_with_at(text, at, " ") || starts_with_at(text, at, NBSP);
}

// Does not tell opening from closing: “ closes one pair and opens another, so pairing is left to
// the order of appearance.
std::optional<std::string_view> quote_at(std::string_view text, std::size_t at) {
    for (const auto& [open, close] : QUOTE_PAIRS) {
        if (starts_with_at(text, at, open)) return open;
        if (starts_with_at(text, at, close)) return close;
    }
    return std::nullopt;
}

std::vector<std::string> other_dashes(std::string_view dash) {
    std::vector<std::string> others;
    for (std::string_view candidate : DASHES) {
        if (candidate != dash) others.emplace_back(candidate);
    }
    return others;
}

// A dash, a blank beside a dash, an ellipsis or a letter ё/е at `at`.
std::optional<Site> single_site(std::string_view text, std::size_t at) {
    // Both spellings take three bytes in UTF-8, hence the same length.
    if (starts_with_at(text, at, "...")) return Site{at, 3, {"\u2026"}};
    if (starts_with_at(text, at, "\u2026")) return Site{at, 3, {"..."}};
    for (std::string_view dash : DASHES) {
        if (!starts_with_at(text, at, dash)) continue;
        // A hyphen inside a word ("SHA-256") is no dash.
        const bool spaced = (at > 0 && text[at - 1] == ' ') || is_blank_at(text, at + dash.size());
        if (dash != "-" || spaced) return Site{at, dash.size(), other_dashes(dash)};
        return std::nullopt;
    }
    for (const auto& [from, to] : YO) {
        if (starts_with_at(text, at, from)) return Site{at, from.size(), {std::string(to)}};
    }
    const bool blank = starts_with_at(text, at, " ") || starts_with_at(text, at, NBSP);
    if (!blank) return std::nullopt;
    const std::size_t length = text[at] == ' ' ? 1 : NBSP.size();
    // A blank counts only when it touches a dash. In "a — b" the blanks at bytes 1 and 5 and the
    // dash at byte 2 are three sites, so each can change alone. The size test keeps the
    // subtraction from wrapping below zero.
    const bool beside_dash = std::any_of(DASHES.begin(), DASHES.end(), [&](std::string_view dash) {
        return starts_with_at(text, at + length, dash) ||
               (at >= dash.size() && text.substr(at - dash.size(), dash.size()) == dash);
    });
    if (!beside_dash) return std::nullopt;
    return Site{at, length, {length == 1 ? std::string(NBSP) : std::string(" ")}};
}

// Pairs the quotes met in order into sites whose alternatives change both.
void add_quote_sites(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& quotes,
                     std::vector<Site>& sites) {
    // Quotes are matched by order, first with second, third with fourth; a leftover last quote
    // gives no site.
    for (std::size_t i = 0; i + 1 < quotes.size(); i += 2) {
        const auto [open_at, open_length] = quotes[i];
        const auto [close_at, close_length] = quotes[i + 1];
        const std::string_view open = text.substr(open_at, open_length);
        const std::string_view close = text.substr(close_at, close_length);
        // The pair is one site spanning both quotes; its alternatives carry
        // the text between them unchanged.
        const std::string_view inside = text.substr(open_at + open_length, close_at - open_at - open_length);
        // For «да» the quotes are at 0 and 6, two bytes each: inside is the 4 bytes from 2, the
        // site begins at 0 with length 8, and four other pairs remain as alternatives.
        Site site{open_at, close_at + close_length - open_at, {}};
        for (const auto& [other_open, other_close] : QUOTE_PAIRS) {
            if (other_open == open && other_close == close) continue;
            site.others.push_back(std::string(other_open) + std::string(inside) + std::string(other_close));
        }
        sites.push_back(std::move(site));
    }
}

// Sites never overlap: a quote pair holds no other site (its inside is kept).
std::vector<Site> sites_of(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> quotes;
    std::vector<Site> singles;
    for (std::size_t at = 0; at < text.size();) {
        // Quotes are set aside first, since their site needs the partner too. Jumping past a match
        // keeps its bytes from being matched again.
        if (const auto quote = quote_at(text, at)) {
            quotes.emplace_back(at, quote->size());
            at += quote->size();
            continue;
        }
        if (auto site = single_site(text, at)) {
            at += site->length;
            singles.push_back(std::move(*site));
            continue;
        }
        at += code_point_length(text, at);
    }
    std::vector<Site> sites;
    add_quote_sites(text, quotes, sites);
    // A single inside a pair is dropped, because both replacements would cover the same bytes.
    for (Site& site : singles) {
        const bool inside_pair = std::any_of(sites.begin(), sites.end(), [&](const Site& pair) {
            return !pair.others.empty() && site.begin > pair.begin && site.begin < pair.begin + pair.length;
        });
        if (!inside_pair) sites.push_back(std::move(site));
    }
    // Pairs were added before singles, so positions are out of order here, and build needs them
    // ascending.
    std::sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) { return a.begin < b.begin; });
    return sites;
}

// "{value_0:,}" as "{0:,}" and as "{:,}": older templates named their
// values by position or not at all.
std::vector<std::string> placeholder_forms(std::string_view text) {
    std::string numbered;
    std::string anonymous;
    for (std::size_t at = 0; at < text.size();) {
        if (starts_with_at(text, at, "{value_")) {
            numbered += '{';
            anonymous += '{';
            // Seven is the length of "{value_". The digits after it go to the numbered form alone;
            // the rest, such as ":,}", is copied to both.
            at += 7;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') numbered += text[at++];
            continue;
        }
        numbered += text[at];
        anonymous += text[at];
        ++at;
    }
    // The unchanged text comes first. Without placeholders all three are equal and one form stays,
    // so no budget goes to repeats.
    std::vector<std::string> forms{std::string(text)};
    for (std::string* form : {&numbered, &anonymous}) {
        if (*form != text && std::find(forms.begin(), forms.end(), *form) == forms.end()) forms.push_back(*form);
    }
    return forms;
}

// The text as typed, with a final period added or removed, and without
// trailing blanks.
std::vector<std::string> endings(const std::string& text) {
    // "Да. " yields itself, "Да. ." and "Да.". An empty text or one of plain blanks alone gets no
    // trimmed form, as the search returns npos.
    std::vector<std::string> out{text};
    if (!text.empty() && text.back() == '.') {
        out.push_back(text.substr(0, text.size() - 1));
    } else {
        out.push_back(text + '.');
    }
    const std::size_t last = text.find_last_not_of(' ');
    if (last != std::string::npos && last + 1 < text.size()) out.push_back(text.substr(0, last + 1));
    return out;
}

class Search {
public:
    Search(std::string_view prefix, std::size_t budget) : prefix_(prefix), budget_(budget) {}

    // Tested before a candidate is built, not between its endings, so tried_ can pass the budget
    // by up to two.
    bool exhausted() const { return tried_ >= budget_; }
    const std::optional<std::string>& found() const { return found_; }

    // Tries every variant of `text` that changes exactly `changes` sites.
    void try_changes(const std::string& text, const std::vector<Site>& sites, std::size_t changes) {
        // Needs changes <= sites.size(), which the caller checks; otherwise chosen would index
        // past the sites. Zero changes makes one empty choice, so the text itself is tried once.
        std::vector<std::size_t> chosen(changes);
        for (std::size_t i = 0; i < changes; ++i) chosen[i] = i;
        while (!found_ && !exhausted()) {
            std::vector<std::size_t> picks(changes, 0);
            try_alternatives(text, sites, chosen, picks, 0);
            if (!next_combination(chosen, sites.size())) return;
        }
    }

private:
    // Steps the ascending indices to the next combination. Position i may rise to count - size +
    // i, leaving room for those after it: with 4 sites, {0, 3} has its last at the limit, so the
    // first rises to 1 and the next restarts at 2, giving {1, 2}.
    static bool next_combination(std::vector<std::size_t>& chosen, std::size_t count) {
        for (std::size_t i = chosen.size(); i-- > 0;) {
            if (chosen[i] < count - chosen.size() + i) {
                ++chosen[i];
                for (std::size_t j = i + 1; j < chosen.size(); ++j) chosen[j] = chosen[j - 1] + 1;
                return true;
            }
        }
        return false;
    }

    // Recurses one level per chosen site through the product of their alternatives: a dash with 2
    // and a quote pair with 4 give 8 candidates.
    void try_alternatives(const std::string& text, const std::vector<Site>& sites,
                          const std::vector<std::size_t>& chosen, std::vector<std::size_t>& picks,
                          std::size_t depth) {
        if (found_ || exhausted()) return;
        if (depth == chosen.size()) return try_text(build(text, sites, chosen, picks));
        for (std::size_t pick = 0; pick < sites[chosen[depth]].others.size(); ++pick) {
            picks[depth] = pick;
            try_alternatives(text, sites, chosen, picks, depth + 1);
        }
    }

    // Joins untouched stretches with the picked replacements. Offsets refer to the source text, so
    // a replacement of another length shifts nothing. Sites must ascend without overlap, or
    // site.begin - copied would wrap.
    static std::string build(const std::string& text, const std::vector<Site>& sites,
                             const std::vector<std::size_t>& chosen, const std::vector<std::size_t>& picks) {
        std::string out;
        std::size_t copied = 0;
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const Site& site = sites[chosen[i]];
            out.append(text, copied, site.begin - copied);
            out += site.others[picks[i]];
            copied = site.begin + site.length;
        }
        out.append(text, copied, std::string::npos);
        return out;
    }

    void try_text(const std::string& candidate) {
        for (const std::string& ending : endings(candidate)) {
            ++tried_;
            // Only the prefix is compared and the first hit wins, so a short prefix can be met by
            // chance. A prefix longer than the hash never matches.
            if (base::sha256_hex(ending).compare(0, prefix_.size(), prefix_) == 0) {
                found_ = ending;
                return;
            }
        }
    }

    std::string prefix_;
    std::size_t budget_;
    std::size_t tried_ = 0;
    std::optional<std::string> found_;
};

}  // namespace

std::optional<std::string> recover_canonical_text(std::string_view text, std::string_view hash_prefix,
                                                  std::size_t budget) {
    Search search(hash_prefix, budget);
    const std::vector<std::string> forms = placeholder_forms(text);
    std::vector<std::vector<Site>> sites;
    for (const std::string& form : forms) sites.push_back(sites_of(form));
    // Fewest changes first, over every placeholder form, so that the
    // budget is spent on the likeliest variants.
    for (std::size_t changes = 0; !search.found() && !search.exhausted(); ++changes) {
        bool any = false;
        for (std::size_t i = 0; i < forms.size() && !search.found(); ++i) {
            // A form with too few sites has nothing left to try; once that holds for all forms,
            // any stays false and the search ends.
            if (changes > sites[i].size()) continue;
            any = true;
            search.try_changes(forms[i], sites[i], changes);
        }
        if (!any) break;
    }
    return search.found();
}

}  // namespace bf::tools
