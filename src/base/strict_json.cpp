#include "base/strict_json.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace bf::base {

namespace {

// Parsing keeps its own stack, but writing a value (ours and nlohmann's)
// recurses once per level: a small document nested a hundred thousand
// levels deep would parse and then crash whoever writes it back, for
// example to check a signature over its canonical text.
constexpr int MAX_DEPTH = 512;

// Sees every container and every key while the document is parsed. The
// parser itself would keep the last of two equal keys without a word.
class StrictReader {
public:
    explicit StrictReader(bool refuse_duplicate_keys) : refuse_duplicate_keys_(refuse_duplicate_keys) {}

    bool operator()(int depth, Json::parse_event_t event, const Json& parsed) {
        using Event = Json::parse_event_t;
        if ((event == Event::object_start || event == Event::array_start) && depth >= MAX_DEPTH) {
            throw JsonError("invalid JSON: nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
        }
        if (!refuse_duplicate_keys_) return true;
        if (event == Event::object_start) open_objects_.emplace_back();
        if (event == Event::object_end) open_objects_.pop_back();
        if (event == Event::key &&
            !open_objects_.back().insert(parsed.get_ref<const std::string&>()).second) {
            throw JsonError("invalid JSON: duplicate key \"" + parsed.get_ref<const std::string&>() + "\"");
        }
        return true;
    }

private:
    bool refuse_duplicate_keys_;
    std::vector<std::unordered_set<std::string>> open_objects_;
};

// nlohmann writes a non-finite number as null; refusing before writing keeps
// a NaN from turning into a different value on disk.
void refuse_non_finite(const Json& value) {
    if (json_has_non_finite(value)) throw JsonError("cannot write JSON: non-finite number");
}

// The strict error handler makes nlohmann throw on invalid UTF-8 in strings
// and keys instead of replacing or dropping bytes.
std::string dump_checked(const Json& value, int indent) {
    try {
        return value.dump(indent, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& error) {
        throw JsonError(std::string("cannot write JSON: ") + error.what());
    }
}

void write_canonical(const Json& value, std::string& out) {
    if (value.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out += ',';
            write_canonical(value[i], out);
        }
        out += ']';
        return;
    }
    if (!value.is_object()) {
        out += dump_checked(value, -1);
        return;
    }
    // std::string compares bytes as unsigned char, and UTF-8 byte order is
    // code-point order.
    std::vector<const Json::object_t::value_type*> members;
    for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += '{';
    for (const auto* member : members) {
        if (member != members.front()) out += ',';
        out += dump_checked(Json(member->first), -1);
        out += ':';
        write_canonical(member->second, out);
    }
    out += '}';
}

}  // namespace

Json parse_json_strict(std::string_view bytes, const JsonReadOptions& options) {
    // nlohmann's lexer takes a NUL byte for the end of the input and would
    // accept whatever follows it; a raw NUL is never valid JSON anyway.
    if (bytes.find('\0') != std::string_view::npos) throw JsonError("invalid JSON: NUL byte");
    StrictReader reader(options.refuse_duplicate_keys);
    // The lexer itself refuses invalid and overlong UTF-8, lone surrogate
    // escapes, NaN/Infinity literals and numbers that overflow to an
    // infinity, and skips a leading byte-order mark.
    try {
        return Json::parse(bytes.begin(), bytes.end(), std::ref(reader), true, false);
    } catch (const Json::exception& error) {
        throw JsonError(std::string("invalid JSON: ") + error.what());
    }
}

bool json_has_non_finite(const Json& value) {
    // Walked with an explicit stack so that a deeply nested document cannot
    // exhaust the call stack here.
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json* current = pending.back();
        pending.pop_back();
        if (current->is_number_float() && !std::isfinite(current->get<double>())) return true;
        if (current->is_structured()) {
            for (const auto& child : *current) pending.push_back(&child);
        }
    }
    return false;
}

std::string dump_json_pretty(const Json& value) {
    refuse_non_finite(value);
    return dump_checked(value, 2);
}

std::string dump_json_canonical(const Json& value) {
    refuse_non_finite(value);
    std::string out;
    write_canonical(value, out);
    return out;
}

}  // namespace bf::base
