// The effect's parameters and factory programs, declared in index order.
#include "effect/kelvane.h"
#include "framework/base/param_count.h"

namespace kelvane {
namespace {

// Leaves p.kind at the default of mpc::Param, so a parameter of another kind, such as freeze, sets
// it itself.
mpc::Param floatParam(const char* id, const char* name, const char* unit, float min, float max,
                      float defaultValue, bool logarithmic, int32_t decimals) {
  mpc::Param p;
  p.id = id;
  p.name = name;
  p.unit = unit;
  p.min = min;
  p.max = max;
  p.defaultValue = defaultValue;
  p.logarithmic = logarithmic;
  p.decimals = decimals;
  return p;
}

}  // namespace

// The position of each addParameter call must equal its ParamIndex: filter is the seventh call and
// kFilter is 6. Swapping two calls keeps the count right, yet programs and the signal path would
// then reach the wrong parameter.
void Kelvane::declareParameters() {
  addParameter(mpc::Param("mode", "Mode", {"Latch", "Momentary"}, 0));

  mpc::Param freeze;
  freeze.id = "freeze";
  freeze.name = "Freeze";
  freeze.kind = mpc::ParamKind::Bool;
  freeze.min = 0.0f;
  freeze.max = 1.0f;
  freeze.defaultValue = 0.0f;
  addParameter(freeze);

  addParameter(floatParam("level", "Level", "%", 0.0f, 100.0f, 85.0f, false, 0));
  addParameter(floatParam("dry", "Dry", "%", 0.0f, 100.0f, 100.0f, false, 0));
  // A logarithmic range needs a minimum above zero, as the logarithm of 0 is not finite; the three
  // here start at 5, 50 and 150.
  addParameter(floatParam("fadein", "Fade In", "ms", 5.0f, 3000.0f, 20.0f, true, 0));
  addParameter(floatParam("release", "Release", "ms", 50.0f, 6000.0f, 700.0f, true, 0));
  addParameter(floatParam("filter", "Filter", "Hz", 150.0f, 12000.0f, 12000.0f, true, 0));
  addParameter(floatParam("shimmer", "Shimmer", "%", 0.0f, 100.0f, 0.0f, false, 0));
  addParameter(floatParam("sub", "Sub", "%", 0.0f, 100.0f, 0.0f, false, 0));
  addParameter(floatParam("width", "Width", "%", 0.0f, 100.0f, 60.0f, false, 0));
  addParameter(floatParam("duck", "Dry Duck", "%", 0.0f, 100.0f, 0.0f, false, 0));
  addParameter(floatParam("out", "Output", "dB", -24.0f, 12.0f, 0.0f, false, 1));

  // A new parameter needs an enum entry before kNumParams, a higher kExpectedParamCount and a call
  // above in the matching position.
  mpc::checkParameterCount(*this, kExpectedParamCount);
}

// Values are in the declared units, not normalized: 2500 for kRelease is 2500 ms, inside its range
// of 50 to 6000. No program sets kFreeze, kDry or kOut.
void Kelvane::declarePrograms() {
  addProgram("Freeze Pedal", {});
  addProgram("Endless Pad", {{kRelease, 2500}, {kFadeIn, 120}, {kWidth, 80}, {kLevel, 90}});
  addProgram("Shimmer Cloud",
             {{kShimmer, 55}, {kRelease, 3000}, {kFadeIn, 200}, {kWidth, 90}, {kFilter, 7000}});
  addProgram("Deep Sub Hold", {{kSub, 70}, {kFilter, 2200}, {kRelease, 1500}, {kWidth, 30}});
  addProgram("Octave Choir", {{kShimmer, 45},
                              {kSub, 45},
                              {kRelease, 3500},
                              {kFadeIn, 250},
                              {kWidth, 100},
                              {kFilter, 6500}});
  // The mode is given as an index into its list of names, so 1 is Momentary.
  addProgram("Stutter Hold", {{kMode, 1}, {kRelease, 120}, {kFadeIn, 8}, {kWidth, 40}});
  addProgram("Play Over It", {{kDuck, 0}, {kLevel, 75}, {kRelease, 1200}, {kFilter, 5200}});
  addProgram("Replace Dry", {{kDuck, 100}, {kRelease, 1800}, {kFadeIn, 60}, {kLevel, 95}});
  addProgram("Dark Drone",
             {{kSub, 60}, {kFilter, 1400}, {kRelease, 5000}, {kFadeIn, 400}, {kDuck, 60}});
  addProgram("Bright Wash",
             {{kShimmer, 70}, {kFilter, 12000}, {kRelease, 4000}, {kFadeIn, 300}, {kWidth, 100}});
}

}  // namespace kelvane
