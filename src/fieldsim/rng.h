// A seeded random source whose draws are the same on every platform and library: xoshiro256**
// seeded through splitmix64, with its own uniform and Bernoulli draws (the standard library's
// distributions differ between implementations).
#pragma once

#include <array>
#include <cstdint>

namespace fieldsim {

// One step of splitmix64: advances `state` and returns the next output.
std::uint64_t splitmix64(std::uint64_t& state);

class Rng {
public:
    // The four state words are splitmix64's first four outputs from `seed`.
    explicit Rng(std::uint64_t seed);
    // A generator with this exact state (not all zero).
    static Rng from_state(const std::array<std::uint64_t, 4>& state);
    // An independent stream for one part of a simulation (a node, a purpose), so adding draws
    // in one part leaves the others' draws as they were.
    static Rng stream(std::uint64_t seed, std::uint64_t stream_id);

    std::uint64_t next();
    // [0, 1) with 53 random bits.
    double unit();
    // [low, high); low when high <= low.
    double uniform(double low, double high);
    // [low, high], every value equally likely. Throws Failure when high < low.
    std::int64_t uniform_int(std::int64_t low, std::int64_t high);
    // True with chance p: never for p <= 0, always for p >= 1.
    bool bernoulli(double p);

private:
    Rng() = default;
    std::array<std::uint64_t, 4> s_{};
};

} // namespace fieldsim
