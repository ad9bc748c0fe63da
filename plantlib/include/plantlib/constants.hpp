#pragma once
// Where the plant's programs look for their files: candidate paths in search order, first
// relative to the working directory ("../"), then under the installation root "/kelsys".
// try_file, try_dir and try_file_glob (paths.hpp) return the first that exists.
#include <array>
#include <cstddef>
#include <string_view>

namespace plantlib {

// A plant path written as the platform writes paths: on Windows with backslashes
// ("\kelsys\set\base.ini"), which Windows resolves on the working folder's drive as it always
// has, and which messages then show as technicians there type them; elsewhere as written.
template <std::size_t N>
struct PlantPathText {
    char text[N]{};
    consteval PlantPathText(const char (&written)[N]) {
        for (std::size_t i = 0; i < N; ++i) {
#ifdef _WIN32
            text[i] = written[i] == '/' ? '\\' : written[i];
#else
            text[i] = written[i];
#endif
        }
    }
};

template <PlantPathText P>
consteval std::string_view plant_path() {
    return std::string_view(P.text, sizeof P.text - 1);
}

}  // namespace plantlib

namespace plantlib::constants {

// The plant's base configuration.
inline constexpr std::array<std::string_view, 4> BASE_INI_LOCATIONS = {
    plant_path<"../set/base.ini">(),
    plant_path<"../set/base/base.ini">(),
    plant_path<"/kelsys/set/base.ini">(),
    plant_path<"/kelsys/set/base/base.ini">(),
};

// The plant's parameter file.
inline constexpr std::array<std::string_view, 4> PARAMETERS_INI_LOCATIONS = {
    plant_path<"../set/parameters.ini">(),
    plant_path<"../set/parameters/parameters.ini">(),
    plant_path<"/kelsys/set/parameters.ini">(),
    plant_path<"/kelsys/set/parameters/parameters.ini">(),
};

// The placement file.
inline constexpr std::array<std::string_view, 10> PLACEMENT_INI_LOCATIONS = {
    plant_path<"../comm/placemnt.ini">(),
    plant_path<"../comm/placemnt/placemnt.ini">(),
    plant_path<"../comm/cs/placemnt/placemnt.ini">(),
    plant_path<"../comm/sk/placemnt/placemnt.ini">(),
    plant_path<"../comm/en/placemnt/placemnt.ini">(),
    plant_path<"/kelsys/comm/placemnt.ini">(),
    plant_path<"/kelsys/comm/placemnt/placemnt.ini">(),
    plant_path<"/kelsys/comm/cs/placemnt/placemnt.ini">(),
    plant_path<"/kelsys/comm/sk/placemnt/placemnt.ini">(),
    plant_path<"/kelsys/comm/en/placemnt/placemnt.ini">(),
};

// The material file.
inline constexpr std::array<std::string_view, 10> MATERIAL_INI_LOCATIONS = {
    plant_path<"../comm/material.ini">(),
    plant_path<"../comm/material/material.ini">(),
    plant_path<"../comm/cs/material/material.ini">(),
    plant_path<"../comm/sk/material/material.ini">(),
    plant_path<"../comm/en/material/material.ini">(),
    plant_path<"/kelsys/comm/material.ini">(),
    plant_path<"/kelsys/comm/material/material.ini">(),
    plant_path<"/kelsys/comm/cs/material/material.ini">(),
    plant_path<"/kelsys/comm/sk/material/material.ini">(),
    plant_path<"/kelsys/comm/en/material/material.ini">(),
};

// The settings file.
inline constexpr std::array<std::string_view, 4> SETTINGS_INI_LOCATIONS = {
    plant_path<"../set/settings.ini">(),
    plant_path<"../set/settings/settings.ini">(),
    plant_path<"/kelsys/set/settings.ini">(),
    plant_path<"/kelsys/set/settings/settings.ini">(),
};

// Recorded signal files: wildcard patterns for try_file_glob.
inline constexpr std::array<std::string_view, 15> SIGNALS_DAT_LOCATIONS = {
    plant_path<"../signalsrecorder/signals*.dat">(),
    plant_path<"../signalsrecorder/signals*.jsons">(),
    plant_path<"../signalsrecorder/signals*.jsons.xz">(),
    plant_path<"../signalsrecorder/signals*.msgpack">(),
    plant_path<"../signalsrecorder/signals*.msgpack.xz">(),
    plant_path<"/kelsys/signalsrecorder/signals*.dat">(),
    plant_path<"/kelsys/signalsrecorder/signals*.jsons">(),
    plant_path<"/kelsys/signalsrecorder/signals*.jsons.xz">(),
    plant_path<"/kelsys/signalsrecorder/signals*.msgpack">(),
    plant_path<"/kelsys/signalsrecorder/signals*.msgpack.xz">(),
    plant_path<"/kelsys/history/signals/signals*.dat">(),
    plant_path<"/kelsys/history/signals/signals*.jsons">(),
    plant_path<"/kelsys/history/signals/signals*.jsons.xz">(),
    plant_path<"/kelsys/history/signals/signals*.msgpack">(),
    plant_path<"/kelsys/history/signals/signals*.msgpack.xz">(),
};

// Parameter caption files; relative and absolute candidates alternate, the first has no
// absolute twin.
inline constexpr std::array<std::string_view, 5> PARAM_CAPTIONS_LOCATIONS = {
    plant_path<"../lingual/data/param.ini">(),        plant_path<"../lingual/data/cs/param.cs">(),
    plant_path<"/kelsys/lingual/data/cs/param.cs">(), plant_path<"../lingual/data/sk/param.sk">(),
    plant_path<"/kelsys/lingual/data/sk/param.sk">(),
};

// The exchange directories.
inline constexpr std::array<std::string_view, 6> CTR_MAN_LOCATIONS = {
    plant_path<"../comm/ctr_man">(),         plant_path<"../comm/cs/ctr_man">(),
    plant_path<"../comm/sk/ctr_man">(),      plant_path<"/kelsys/comm/ctr_man">(),
    plant_path<"/kelsys/comm/cs/ctr_man">(), plant_path<"/kelsys/comm/sk/ctr_man">(),
};

inline constexpr std::array<std::string_view, 6> DIS_MAN_LOCATIONS = {
    plant_path<"../comm/dis_man">(),         plant_path<"../comm/cs/dis_man">(),
    plant_path<"../comm/sk/dis_man">(),      plant_path<"/kelsys/comm/dis_man">(),
    plant_path<"/kelsys/comm/cs/dis_man">(), plant_path<"/kelsys/comm/sk/dis_man">(),
};

inline constexpr std::array<std::string_view, 6> MAN_CTR_LOCATIONS = {
    plant_path<"../comm/man_ctr">(),         plant_path<"../comm/cs/man_ctr">(),
    plant_path<"../comm/sk/man_ctr">(),      plant_path<"/kelsys/comm/man_ctr">(),
    plant_path<"/kelsys/comm/cs/man_ctr">(), plant_path<"/kelsys/comm/sk/man_ctr">(),
};

inline constexpr std::array<std::string_view, 6> MAN_DIS_LOCATIONS = {
    plant_path<"../comm/man_dis">(),         plant_path<"../comm/cs/man_dis">(),
    plant_path<"../comm/sk/man_dis">(),      plant_path<"/kelsys/comm/man_dis">(),
    plant_path<"/kelsys/comm/cs/man_dis">(), plant_path<"/kelsys/comm/sk/man_dis">(),
};

}  // namespace plantlib::constants
