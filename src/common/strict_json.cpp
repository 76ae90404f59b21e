#include "common/strict_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace mv {
namespace {

using json = nlohmann::ordered_json;

// Builds the value like nlohmann's own DOM parser, keeping the keys seen per open object.
class StrictBuilder : public json::json_sax_t {
 public:
  json root;
  std::string error;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(v)); }
  bool binary(binary_t& v) override { return put(json::binary(v)); }
  bool start_object(std::size_t) override {
    if (too_deep()) return false;
    json* at = put_ref(json::object());
    if (!at) return false;
    stack_.push_back(at);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    auto [seen, fresh] = keys_.back().insert(std::move(k));
    if (!fresh) {
      error = "duplicate key \"" + *seen + "\"";
      return false;
    }
    pending_key_ = &*seen;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    json* at = put_ref(json::array());
    if (!at) return false;
    stack_.push_back(at);
    keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  bool too_deep() {
    if (stack_.size() < MAX_JSON_DEPTH) return false;
    error = "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
    return true;
  }
  bool put(json v) { return put_ref(std::move(v)) != nullptr; }
  json* put_ref(json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // The key is known to be new here: appended without the ordered map's own search for it,
    // which would make reading an object quadratic in its members.
    auto& members = static_cast<json::object_t::Container&>(parent.get_ref<json::object_t&>());
    members.emplace_back(*pending_key_, std::move(v));
    return &members.back().second;
  }

  std::vector<json*> stack_;
  // Ordered sets: a hashed one could be flooded with colliding keys.
  std::vector<std::set<std::string>> keys_;
  const std::string* pending_key_ = nullptr;  // in keys_.back()
};

}  // namespace

Result<nlohmann::ordered_json> parse_strict_json(std::string_view text) {
  StrictBuilder builder;
  bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  if (!ok) return fail(builder.error.empty() ? "invalid JSON" : builder.error);
  return std::move(builder.root);
}

}  // namespace mv
