#include "core/shell/Hct.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
using Vec3 = std::array<double, 3>;

double sanitizeDegrees(double d)
{
    d = std::fmod(d, 360.0);
    return d < 0 ? d + 360.0 : d;
}
double signum(double v) { return v < 0 ? -1.0 : (v == 0 ? 0.0 : 1.0); }

double linearized(int channel)
{
    const double n = channel / 255.0;
    return (n <= 0.040449936 ? n / 12.92 : std::pow((n + 0.055) / 1.055, 2.4)) * 100.0;
}
int delinearized(double linear)
{
    const double n = linear / 100.0;
    const double d = n <= 0.0031308 ? n * 12.92 : 1.055 * std::pow(n, 1.0 / 2.4) - 0.055;
    return std::clamp(int(std::lround(d * 255.0)), 0, 255);
}
quint32 argbFromLinrgb(const Vec3& l)
{
    return 0xFF000000u | (quint32(delinearized(l[0])) << 16) | (quint32(delinearized(l[1])) << 8)
        | quint32(delinearized(l[2]));
}

double labF(double t)
{
    constexpr double e = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (kappa * t + 16.0) / 116.0;
}
double labInvf(double ft)
{
    constexpr double e = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    return ft3 > e ? ft3 : (116.0 * ft - 16.0) / kappa;
}
double yFromLstar(double l) { return 100.0 * labInvf((l + 16.0) / 116.0); }
double lstarFromY(double y) { return 116.0 * labF(y / 100.0) - 16.0; }

Vec3 xyzFromLinrgb(const Vec3& l)
{
    return {0.41233895 * l[0] + 0.35762064 * l[1] + 0.18051042 * l[2],
            0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2],
            0.01932141 * l[0] + 0.11916382 * l[1] + 0.95034478 * l[2]};
}
Vec3 linrgbFromXyz(const Vec3& x)
{
    return {3.2413774792388685 * x[0] - 1.5376652402851851 * x[1] - 0.49885366846268053 * x[2],
            -0.9691452513005321 * x[0] + 1.8758853451067872 * x[1] + 0.04156585616912061 * x[2],
            0.05562093689691305 * x[0] - 0.20395524564742123 * x[1] + 1.0571799111220335 * x[2]};
}

// CAM16 viewing conditions: D65 white, a mid-grey background, average surround.
struct Viewing {
    double n, aw, nbb, ncb, c, nc, fl, fLRoot, z;
    Vec3 rgbD;
    Viewing()
    {
        const Vec3 white{95.047, 100.0, 108.883};
        const double adaptingLuminance = (200.0 / kPi) * yFromLstar(50.0) / 100.0;
        const double surround = 2.0;
        const double rW = white[0] * 0.401288 + white[1] * 0.650173 + white[2] * -0.051461;
        const double gW = white[0] * -0.250268 + white[1] * 1.204414 + white[2] * 0.045854;
        const double bW = white[0] * -0.002079 + white[1] * 0.048952 + white[2] * 0.953127;
        const double f = 0.8 + surround / 10.0;
        c = f >= 0.9 ? 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0) : 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0);
        double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
        d = std::clamp(d, 0.0, 1.0);
        nc = f;
        rgbD = {d * (100.0 / rW) + 1.0 - d, d * (100.0 / gW) + 1.0 - d, d * (100.0 / bW) + 1.0 - d};
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
        n = yFromLstar(50.0) / white[1];
        z = 1.48 + std::sqrt(n);
        nbb = 0.725 / std::pow(n, 0.2);
        ncb = nbb;
        Vec3 rgbA;
        const Vec3 w{rW, gW, bW};
        for (int i = 0; i < 3; ++i) {
            const double af = std::pow(fl * rgbD[i] * w[i] / 100.0, 0.42);
            rgbA[i] = 400.0 * af / (af + 27.13);
        }
        aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
        fLRoot = std::pow(fl, 0.25);
    }
};
const Viewing& vc()
{
    static const Viewing v;
    return v;
}

// Linear sRGB (0..100) of the CAM16 colour (J, C, h).
Vec3 linrgbFromJch(double j, double chroma, double hueRadians)
{
    const Viewing& v = vc();
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, v.n), 0.73), 1.0 / 0.9);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double ac = v.aw * std::pow(j / 100.0, 1.0 / v.c / v.z);
    const double p1 = eHue * (50000.0 / 13.0) * v.nc * v.ncb;
    const double p2 = ac / v.nbb;
    const double hSin = std::sin(hueRadians), hCos = std::cos(hueRadians);
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos, b = gamma * hSin;
    const Vec3 rgbA{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                    (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                    (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vec3 f;
    for (int i = 0; i < 3; ++i) {
        const double abs = std::fabs(rgbA[i]);
        const double base = std::max(0.0, 27.13 * abs / (400.0 - abs));
        f[i] = signum(rgbA[i]) * (100.0 / v.fl) * std::pow(base, 1.0 / 0.42) / v.rgbD[i];
    }
    const Vec3 xyz{1.86206786 * f[0] - 1.01125463 * f[1] + 0.14918677 * f[2],
                   0.38752654 * f[0] + 0.62144744 * f[1] - 0.00897398 * f[2],
                   -0.01584150 * f[0] - 0.03412294 * f[1] + 1.04996444 * f[2]};
    return linrgbFromXyz(xyz);
}

double yOf(const Vec3& l) { return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2]; }

// Finds J so that (J, chroma, hue) has luminance y; its linear sRGB, or nothing when that
// colour lies outside sRGB.
bool solveJ(double hueRadians, double chroma, double y, Vec3& out, int iterations, double tolerance)
{
    double j = std::sqrt(y) * 11.0;
    for (int i = 0; i < iterations; ++i) {
        const Vec3 l = linrgbFromJch(j, chroma, hueRadians);
        if (l[0] < 0 || l[1] < 0 || l[2] < 0) return false;
        const double fnj = yOf(l);
        if (fnj <= 0) return false;
        if (i == iterations - 1 || std::fabs(fnj - y) < tolerance) {
            if (l[0] > 100.01 || l[1] > 100.01 || l[2] > 100.01) return false;
            out = l;
            return true;
        }
        j = j - (fnj - y) * j / (2.0 * fnj);
    }
    return false;
}
}

Hct Hct::fromArgb(quint32 argb)
{
    const Viewing& v = vc();
    const Vec3 lin{linearized(int((argb >> 16) & 0xFF)), linearized(int((argb >> 8) & 0xFF)), linearized(int(argb & 0xFF))};
    const Vec3 x = xyzFromLinrgb(lin);
    const double rC = 0.401288 * x[0] + 0.650173 * x[1] - 0.051461 * x[2];
    const double gC = -0.250268 * x[0] + 1.204414 * x[1] + 0.045854 * x[2];
    const double bC = -0.002079 * x[0] + 0.048952 * x[1] + 0.953127 * x[2];
    const Vec3 c{rC, gC, bC};
    Vec3 a;
    for (int i = 0; i < 3; ++i) {
        const double d = v.rgbD[i] * c[i];
        const double af = std::pow(v.fl * std::fabs(d) / 100.0, 0.42);
        a[i] = signum(d) * 400.0 * af / (af + 27.13);
    }
    const double ca = (11.0 * a[0] - 12.0 * a[1] + a[2]) / 11.0;
    const double cb = (a[0] + a[1] - 2.0 * a[2]) / 9.0;
    const double u = (20.0 * a[0] + 20.0 * a[1] + 21.0 * a[2]) / 20.0;
    const double p2 = (40.0 * a[0] + 20.0 * a[1] + a[2]) / 20.0;
    const double hue = sanitizeDegrees(std::atan2(cb, ca) * 180.0 / kPi);
    const double ac = p2 * v.nbb;
    const double j = 100.0 * std::pow(ac / v.aw, v.c * v.z);
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * kPi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * v.nc * v.ncb;
    const double t = p1 * std::hypot(ca, cb) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, v.n), 0.73);
    Hct h;
    h.hue = hue;
    h.chroma = alpha * std::sqrt(j / 100.0);
    h.tone = lstarFromY(x[1]);
    return h;
}

quint32 Hct::solveToArgb(double hue, double chroma, double tone)
{
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999) {
        const int c = delinearized(yFromLstar(tone));
        return 0xFF000000u | (quint32(c) << 16) | (quint32(c) << 8) | quint32(c);
    }
    const double hr = sanitizeDegrees(hue) * kPi / 180.0;
    const double y = yFromLstar(tone);
    Vec3 l;
    if (solveJ(hr, chroma, y, l, 5, 0.002)) return argbFromLinrgb(l);
    // Out of gamut: the most chroma that sRGB holds at this hue and luminance.
    double lo = 0.0, hi = chroma;
    Vec3 best{y, y, y};
    for (int i = 0; i < 60 && hi - lo > 1e-9; ++i) {
        const double mid = (lo + hi) / 2.0;
        Vec3 m;
        if (solveJ(hr, mid, y, m, 40, 1e-10)
            && m[0] <= 100.0 + 1e-9 && m[1] <= 100.0 + 1e-9 && m[2] <= 100.0 + 1e-9) {
            lo = mid;
            best = m;
        } else {
            hi = mid;
        }
    }
    return argbFromLinrgb(best);
}

quint32 TonalPalette::tone(int t) const
{
    auto it = cache_.find(t);
    if (it != cache_.end()) return it->second;
    const quint32 c = Hct::solveToArgb(hue_, chroma_, t);
    cache_.emplace(t, c);
    return c;
}
