// Resampling decoded images to an exact size with a Lanczos filter of radius 3, for images
// brought into a map (shrunk so that no side exceeds what a topic ever shows).
//
// The filter is separable: each column is filtered to the new height, then each row of the
// result to the new width; a side that keeps its length is left as it is. When shrinking,
// the kernel is stretched by the scale, so every source pixel contributes (no aliasing);
// at the borders the taps that fall outside the image are left out and the rest weighed
// up to one, so an image of one colour stays exactly that colour. Images with alpha are
// filtered premultiplied: a transparent pixel lends no colour to its neighbours, whatever
// colour its samples hold. Lanczos overshoots at sharp edges; results are clamped to the
// sample range.
//
// Invariants: the result has exactly the asked size and the source's colour type and bit
// depth. Working memory besides the result is the source rows that one output row reads,
// as floats (about 8 MB for the largest image the decoders accept), never a whole
// intermediate image.
// Threading: reentrant; call from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "app/media/codec.hpp"

namespace vornalith::media {

// Radius of the Lanczos kernel, in source pixels at scale 1.
inline constexpr double kLanczosRadius = 3.0;

// `image` resampled to `width` × `height` (each at least 1) with a Lanczos-3 filter,
// keeping its colour type and bit depth. None when a size is 0, the source has no pixels
// or its samples are fewer than its size states, or memory runs out.
[[nodiscard]] std::optional<image_codec::Image> resample(const image_codec::Image& image, std::uint32_t width,
                                                         std::uint32_t height);

}  // namespace vornalith::media
