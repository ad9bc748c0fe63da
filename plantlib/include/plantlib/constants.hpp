#pragma once
// Where the plant's programs look for their files: candidate paths in search order, first
// relative to the working directory ("../"), then under the installation root "/kelsys".
// try_file, try_dir and try_file_glob (paths.hpp) return the first that exists.
#include <array>
#include <string_view>

namespace plantlib::constants {

// The plant's base configuration.
inline constexpr std::array<std::string_view, 4> BASE_INI_LOCATIONS = {
    "../set/base.ini",
    "../set/base/base.ini",
    "/kelsys/set/base.ini",
    "/kelsys/set/base/base.ini",
};

// The plant's parameter file.
inline constexpr std::array<std::string_view, 4> PARAMETERS_INI_LOCATIONS = {
    "../set/parameters.ini",
    "../set/parameters/parameters.ini",
    "/kelsys/set/parameters.ini",
    "/kelsys/set/parameters/parameters.ini",
};

// The placement file.
inline constexpr std::array<std::string_view, 10> PLACEMENT_INI_LOCATIONS = {
    "../comm/placemnt.ini",
    "../comm/placemnt/placemnt.ini",
    "../comm/cs/placemnt/placemnt.ini",
    "../comm/sk/placemnt/placemnt.ini",
    "../comm/en/placemnt/placemnt.ini",
    "/kelsys/comm/placemnt.ini",
    "/kelsys/comm/placemnt/placemnt.ini",
    "/kelsys/comm/cs/placemnt/placemnt.ini",
    "/kelsys/comm/sk/placemnt/placemnt.ini",
    "/kelsys/comm/en/placemnt/placemnt.ini",
};

// The material file.
inline constexpr std::array<std::string_view, 10> MATERIAL_INI_LOCATIONS = {
    "../comm/material.ini",
    "../comm/material/material.ini",
    "../comm/cs/material/material.ini",
    "../comm/sk/material/material.ini",
    "../comm/en/material/material.ini",
    "/kelsys/comm/material.ini",
    "/kelsys/comm/material/material.ini",
    "/kelsys/comm/cs/material/material.ini",
    "/kelsys/comm/sk/material/material.ini",
    "/kelsys/comm/en/material/material.ini",
};

// The settings file.
inline constexpr std::array<std::string_view, 4> SETTINGS_INI_LOCATIONS = {
    "../set/settings.ini",
    "../set/settings/settings.ini",
    "/kelsys/set/settings.ini",
    "/kelsys/set/settings/settings.ini",
};

// Recorded signal files: wildcard patterns for try_file_glob.
inline constexpr std::array<std::string_view, 15> SIGNALS_DAT_LOCATIONS = {
    "../signalsrecorder/signals*.dat",
    "../signalsrecorder/signals*.jsons",
    "../signalsrecorder/signals*.jsons.xz",
    "../signalsrecorder/signals*.msgpack",
    "../signalsrecorder/signals*.msgpack.xz",
    "/kelsys/signalsrecorder/signals*.dat",
    "/kelsys/signalsrecorder/signals*.jsons",
    "/kelsys/signalsrecorder/signals*.jsons.xz",
    "/kelsys/signalsrecorder/signals*.msgpack",
    "/kelsys/signalsrecorder/signals*.msgpack.xz",
    "/kelsys/history/signals/signals*.dat",
    "/kelsys/history/signals/signals*.jsons",
    "/kelsys/history/signals/signals*.jsons.xz",
    "/kelsys/history/signals/signals*.msgpack",
    "/kelsys/history/signals/signals*.msgpack.xz",
};

// Parameter caption files; relative and absolute candidates alternate, the first has no
// absolute twin.
inline constexpr std::array<std::string_view, 5> PARAM_CAPTIONS_LOCATIONS = {
    "../lingual/data/param.ini",   "../lingual/data/cs/param.cs",      "/kelsys/lingual/data/cs/param.cs",
    "../lingual/data/sk/param.sk", "/kelsys/lingual/data/sk/param.sk",
};

// The exchange directories.
inline constexpr std::array<std::string_view, 6> CTR_MAN_LOCATIONS = {
    "../comm/ctr_man",      "../comm/cs/ctr_man",      "../comm/sk/ctr_man",
    "/kelsys/comm/ctr_man", "/kelsys/comm/cs/ctr_man", "/kelsys/comm/sk/ctr_man",
};

inline constexpr std::array<std::string_view, 6> DIS_MAN_LOCATIONS = {
    "../comm/dis_man",      "../comm/cs/dis_man",      "../comm/sk/dis_man",
    "/kelsys/comm/dis_man", "/kelsys/comm/cs/dis_man", "/kelsys/comm/sk/dis_man",
};

inline constexpr std::array<std::string_view, 6> MAN_CTR_LOCATIONS = {
    "../comm/man_ctr",      "../comm/cs/man_ctr",      "../comm/sk/man_ctr",
    "/kelsys/comm/man_ctr", "/kelsys/comm/cs/man_ctr", "/kelsys/comm/sk/man_ctr",
};

inline constexpr std::array<std::string_view, 6> MAN_DIS_LOCATIONS = {
    "../comm/man_dis",      "../comm/cs/man_dis",      "../comm/sk/man_dis",
    "/kelsys/comm/man_dis", "/kelsys/comm/cs/man_dis", "/kelsys/comm/sk/man_dis",
};

}  // namespace plantlib::constants
