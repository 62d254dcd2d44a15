#pragma once

// Shared by the push-to-talk tests: standard output captured (tests/support), a fake shell whose
// emits land in a list, and short names for synthetic hook events.

#include <string>

#include "../shell/fake_backend.h"
#include "../support/stdout_capture.h"
#include "ptt/ptt.h"

namespace qv::test {

namespace ev {
using platform::HookButton;
using platform::HookEvent;
inline HookEvent down(std::uint32_t vk) { return {HookEvent::Kind::KeyDown, {vk}, {}}; }
inline HookEvent up(std::uint32_t vk) { return {HookEvent::Kind::KeyUp, {vk}, {}}; }
inline HookEvent bdown(HookButton b) { return {HookEvent::Kind::ButtonDown, {}, b}; }
inline HookEvent bup(HookButton b) { return {HookEvent::Kind::ButtonUp, {}, b}; }
inline HookEvent move() { return {HookEvent::Kind::Move, {}, {}}; }
inline HookEvent wheel() { return {HookEvent::Kind::Wheel, {}, {}}; }
inline constexpr HookButton kLeft{HookButton::Kind::Left, 0}, kRight{HookButton::Kind::Right, 0},
    kMiddle{HookButton::Kind::Middle, 0}, kX1{HookButton::Kind::Other, 1}, kX2{HookButton::Kind::Other, 2};
inline constexpr std::uint32_t LShift = 160, RShift = 161, LCtrl = 162, RCtrl = 163, LAlt = 164, RAlt = 165;
}  // namespace ev

}  // namespace qv::test
