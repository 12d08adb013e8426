// xoshiro256** (Blackman and Vigna) and splitmix64.
#include "rng.h"

#include "failure.h"

using namespace Qt::StringLiterals;

namespace fieldsim {
namespace {

std::uint64_t rotl(std::uint64_t x, int k)
{
    // k must be between 1 and 63, since a shift by 64 is undefined. The calls here pass only 7 and
    // 45.
    return (x << k) | (x >> (64 - k));
}

} // namespace

std::uint64_t splitmix64(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

Rng::Rng(std::uint64_t seed)
{
    for (auto& word : s_)
        word = splitmix64(seed);
}

Rng Rng::from_state(const std::array<std::uint64_t, 4>& state)
{
    // From all zeros every XOR, shift and rotate in next() gives zeros again, so the generator
    // would return 0 forever.
    if (state == std::array<std::uint64_t, 4>{})
        throw Failure(u"xoshiro256** cannot start from an all-zero state"_s);
    Rng rng;
    rng.s_ = state;
    return rng;
}

Rng Rng::stream(std::uint64_t seed, std::uint64_t stream_id)
{
    // Mixing the stream number through splitmix64 keeps neighbouring seeds and streams apart.
    std::uint64_t mix = stream_id;
    return Rng(seed ^ splitmix64(mix));
}

std::uint64_t Rng::next()
{
    // The output is taken from s_[1] before the state is advanced.
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

double Rng::unit()
{
    // The top 53 bits fill a double's mantissa exactly. Scaling by 2^-53 gives at most
    // (2^53-1)/2^53, never 1.
    return double(next() >> 11) * 0x1.0p-53;
}

double Rng::uniform(double low, double high)
{
    // Written as !(high > low) so that a NaN bound also returns low.
    if (!(high > low))
        return low;
    return low + (high - low) * unit();
}

std::int64_t Rng::uniform_int(std::int64_t low, std::int64_t high)
{
    if (high < low)
        throw Failure(u"an empty range of whole numbers (%1 to %2)"_s.arg(low).arg(high));
    // Unsigned subtraction avoids signed overflow. A span of all ones means the full 64-bit range,
    // where count would wrap to 0.
    const std::uint64_t span = std::uint64_t(high) - std::uint64_t(low); // values minus one
    if (span == ~std::uint64_t{0})
        return std::int64_t(next());
    const std::uint64_t count = span + 1;
    // Rejects the top partial run of 2^64 so that every residue is equally likely.
    const std::uint64_t limit = ~std::uint64_t{0} - (~std::uint64_t{0} % count + 1) % count;
    std::uint64_t x = next();
    while (x > limit)
        x = next();
    // The unsigned add wraps back into [low, high] once it is converted to a signed value.
    return std::int64_t(std::uint64_t(low) + x % count);
}

bool Rng::bernoulli(double p)
{
    // A NaN p also gives false.
    if (!(p > 0))
        return false;
    if (p >= 1)
        return true;
    return unit() < p;
}

} // namespace fieldsim
