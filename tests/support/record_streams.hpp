// Record streams in tests: draining a stream, records as JSON lines, xz and MessagePack fixtures
// made with the libraries the plant library reads them with.
#pragma once

#ifndef PLANTLIB_NO_LZMA
#include <lzma.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "plantlib/streams.hpp"

namespace record_streams {

using namespace plantlib;

template <class T>
std::vector<T> drain(KelStream<T>&& s) {
    std::vector<T> out;
    for (auto& item : s) out.push_back(std::move(item));
    return out;
}

// The records as JSON lines, so that member order and number kinds show in comparisons.
template <class T>
std::string lines(const std::vector<T>& items) {
    std::string s;
    for (const auto& r : items) s += to_json(r) + "\n";
    return s;
}

inline std::vector<double> t_values(const std::vector<NodeRecord>& rs) {
    std::vector<double> out;
    for (const auto& r : rs) out.push_back(r.at("t").to_double());
    return out;
}

#ifdef PLANTLIB_NO_LZMA
// A build without liblzma: the tests of xz data skip, XzIsNotAvailable checks the refusal.
#define SKIP_WITHOUT_XZ() GTEST_SKIP() << "xz-compressed streams are not available in this build"
inline std::string xz_compress(std::string_view, bool = false) { return {}; }
#else
#define SKIP_WITHOUT_XZ() static_cast<void>(0)
inline std::string xz_compress(std::string_view data, bool lzma_alone = false) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone) {
        lzma_options_lzma opt;
        lzma_lzma_preset(&opt, 1);
        EXPECT_EQ(lzma_alone_encoder(&s, &opt), LZMA_OK);
    } else {
        EXPECT_EQ(lzma_easy_encoder(&s, 1, LZMA_CHECK_CRC64), LZMA_OK);
    }
    std::string out(data.size() + 1024, '\0');
    s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    s.avail_in = data.size();
    s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    s.avail_out = out.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(out.size() - s.avail_out);
    lzma_end(&s);
    return out;
}
#endif

inline std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 3)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

inline std::vector<Value> unpack_all(const std::string& bytes) {
    std::istringstream in(bytes);
    return drain(read_msgpacks_raw(in, "fixture"));
}

}  // namespace record_streams
