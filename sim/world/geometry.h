// Plane geometry of the arena: millimetres, x to the east, y to the north,
// angles in radians counter-clockwise from the x axis.
#pragma once

#include <cmath>
#include <numbers>

struct Vec2 {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(double s, Vec2 v) { return {s * v.x, s * v.y}; }
inline double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
inline double length(Vec2 v) { return std::hypot(v.x, v.y); }
inline Vec2 direction(double angle) { return {std::cos(angle), std::sin(angle)}; }
inline Vec2 leftOf(Vec2 v) { return {-v.y, v.x}; }

// The same angle in (-pi, pi].
inline double wrapAngle(double angle) {
    angle = std::remainder(angle, 2.0 * std::numbers::pi);
    return angle <= -std::numbers::pi ? angle + 2.0 * std::numbers::pi : angle;
}
