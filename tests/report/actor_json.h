// Reading the one-line JSON of --headroom in tests that run the real
// binary: the object of one actor and a few of its figures.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

// The object of the "actors" array whose text holds `marker`; "" when none.
inline std::string actor_object(const std::string &json, const std::string &marker)
{
    size_t at = json.find(marker);
    if (at == std::string::npos)
        return "";
    size_t start = json.rfind("{\"actor\":", at);
    size_t end = json.find("{\"actor\":", at);
    if (start == std::string::npos)
        return "";
    return json.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A number after "key": in `object`; NAN for null or absent.
inline double json_number(const std::string &object, const std::string &key)
{
    size_t at = object.find("\"" + key + "\":");
    if (at == std::string::npos)
        return NAN;
    const char *p = object.c_str() + at + key.size() + 3;
    if (strncmp(p, "null", 4) == 0)
        return NAN;
    return strtod(p, nullptr);
}

// The victim's PID, -1 when the victim is a cgroup or none.
inline int victim_pid(const std::string &object)
{
    size_t at = object.find("\"victim\":{\"pid\":");
    return at == std::string::npos ? -1 : atoi(object.c_str() + at + 16);
}
