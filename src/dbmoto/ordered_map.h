// A string-keyed map that remembers insertion order, as the converter's model
// needs: connections, schemas, replications and their lookups are all walked
// in the order the export listed them. Assigning to an existing key keeps its
// place and replaces its value.
#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace qv::dbmoto {

template <typename V>
class OrderedMap {
 public:
  using Item = std::pair<std::string, V>;

  OrderedMap() = default;
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;
  // A copy indexes its own elements.
  OrderedMap(const OrderedMap& other) : items_(other.items_) { reindex(); }
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      items_ = other.items_;
      reindex();
    }
    return *this;
  }

  // The value under `key`, inserted (default-constructed) at the end if absent.
  V& operator[](std::string_view key) {
    if (V* v = find(key)) return *v;
    items_.emplace_back(std::string(key), V{});
    Item& item = items_.back();
    index_.emplace(std::string_view(item.first), items_.size() - 1);
    return item.second;
  }
  // Sets the value: in place when the key exists, else appended.
  void set(std::string_view key, V value) { (*this)[key] = std::move(value); }

  V* find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  bool contains(std::string_view key) const { return index_.count(key) != 0; }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Item& at_index(std::size_t i) const { return items_[i]; }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  void reindex() {
    index_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) index_.emplace(std::string_view(items_[i].first), i);
  }

  // A deque never moves its elements on push_back, so the views used as
  // index keys stay valid.
  std::deque<Item> items_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace qv::dbmoto
