// Handles that name records of one kind: table entries, never addresses, so that a stale
// or made-up handle is refused. Values start where the kind's own range does.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace host {

template <class Record> class RecordTable {
public:
    explicit RecordTable(std::uintptr_t first) : next_(first) {}

    template <class Handle> Handle Add(Record record) {
        std::lock_guard guard(lock_);
        const std::uintptr_t value = next_;
        next_ += 4;
        records_.emplace(value, std::move(record));
        return reinterpret_cast<Handle>(value);
    }

    template <class Handle> std::optional<Record> Find(Handle handle) const {
        std::lock_guard guard(lock_);
        auto found = records_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == records_.end())
            return std::nullopt;
        return found->second;
    }

    template <class Handle> bool Remove(Handle handle) {
        std::lock_guard guard(lock_);
        return records_.erase(reinterpret_cast<std::uintptr_t>(handle)) != 0;
    }

private:
    mutable std::mutex lock_;
    std::unordered_map<std::uintptr_t, Record> records_;
    std::uintptr_t next_;
};

} // namespace host
