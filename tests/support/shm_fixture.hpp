#pragma once
// Fixture tables for the shared-memory tests: each test gets a shared-memory object of its own
// (LIBSH_NAME set to a name unique to the process and the test), removed when the test ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "libsh_table.hpp"

namespace shm_fixture {

// One fixture record: name bytes, type code and the raw bytes of its data field (the rest zero).
struct Rec {
    std::string name;
    char type;
    std::string data = {};
};

class ShmTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        name_ = "/plantlib-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        setenv(LIBSH_NAME_ENV, name_.c_str(), 1);
    }
    void TearDown() override { libsh_table::remove_object(name_); }

    // Creates and publishes the test's table.
    libsh_table::Table& make(const std::vector<Rec>& recs) {
        table_ = libsh_table::Table::create(name_, static_cast<std::uint32_t>(recs.size()));
        for (std::size_t i = 0; i < recs.size(); ++i) {
            auto& it = table_.items()[i];
            std::memset(&it, 0, sizeof it);
            std::memcpy(it.name, recs[i].name.data(), std::min(recs[i].name.size(), sizeof it.name));
            it.type = recs[i].type;
            std::memcpy(it.data, recs[i].data.data(), std::min(recs[i].data.size(), sizeof it.data));
        }
        table_.publish();
        return table_;
    }
    libsh_item& item(std::size_t i) { return table_.items()[i]; }
    std::string raw_data(std::size_t i) { return std::string(reinterpret_cast<char*>(item(i).data), 64); }
    const std::string& object() const { return name_; }

    libsh_table::Table table_;
    std::string name_;
};

// Raw little-endian bytes of a value, for fixture data fields.
template <class T>
std::string raw(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace shm_fixture
