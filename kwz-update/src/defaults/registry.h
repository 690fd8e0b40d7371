#pragma once
// The current user's registry as the Windows integration sees it: keys below
// HKEY_CURRENT_USER by path, string values only. The Windows build talks to the system; an
// in-memory one serves every other system and the tests.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kwz::update {

// A registry failure: the system's code and its text.
struct RegistryError {
    long code = 0;
    std::string text;
    friend bool operator==(const RegistryError&, const RegistryError&) = default;
};

class Registry {
public:
    virtual ~Registry() = default;
    // Creates the key and missing parents, stores the text; an empty name is the default value.
    virtual std::expected<void, RegistryError> set_value(std::string_view key, std::string_view name,
                                                         std::string_view data) = 0;
    // Nothing on any failure, a missing key or value included.
    virtual std::optional<std::string> get_value(std::string_view key, std::string_view name) const = 0;
    // Deletes the key with everything below it; a missing key counts as deleted.
    virtual std::expected<void, RegistryError> delete_tree(std::string_view key) = 0;
    // A missing key or value counts as deleted.
    virtual std::expected<void, RegistryError> delete_value(std::string_view key, std::string_view name) = 0;
};

// Key paths compare without regard to ASCII case, as Windows compares them.
class MemoryRegistry final : public Registry {
public:
    std::expected<void, RegistryError> set_value(std::string_view key, std::string_view name,
                                                 std::string_view data) override;
    std::optional<std::string> get_value(std::string_view key, std::string_view name) const override;
    std::expected<void, RegistryError> delete_tree(std::string_view key) override;
    std::expected<void, RegistryError> delete_value(std::string_view key, std::string_view name) override;

    // (key, value name) to data, keys folded to lower case.
    std::map<std::pair<std::string, std::string>, std::string> values;
    // When set, set_value fails from this many successful writes on.
    std::optional<size_t> fail_after;

private:
    size_t writes_ = 0;
};

}  // namespace kwz::update
