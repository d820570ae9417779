// Readers of SVG numbers, number lists, lengths and fractions. None of them
// fails: unusable text gives the caller's default (or none, or an empty list)
// so that one malformed attribute never stops a rendering.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace tidecaster::svg {

// An attribute value, or none when the attribute is absent.
using OptionalText = std::optional<std::string_view>;

// A plain number in the widest literal form (see parseNumberLiteral), trimmed;
// absent, unreadable and non-finite texts give the default.
double number(OptionalText text, double fallback);

// Numbers separated by white space and commas, cut at the first thing that is
// not a number ("10 20,30 x 40" gives 10, 20, 30).
std::vector<double> numbers(OptionalText text);

// A number with an optional unit (px, pt, pc, mm, cm, in, em, rem, ex) or a
// percentage of the reference, in pixels at 96 per inch; anything unusable gives
// the default. Negative values are returned as they are.
double length(OptionalText text, double reference, double fallback);

// The length of the root's width and height: none for an absent, percentage or
// unusable text.
std::optional<double> absoluteLength(OptionalText text);

// A number or a percentage clamped to 0 … 1 ("50%" gives 0.5). The default,
// taken when the text is unreadable, is clamped too.
double fraction(std::string_view text, double fallback);

}  // namespace tidecaster::svg
