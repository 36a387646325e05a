#pragma once

#include <cstdint>

namespace zorbex {

/// Decides, shows and asks whether adapter `uNicIdx` is to be flashed, .
/// Returns an answer code (ANSWER_YES,
/// ANSWER_NO, ANSWER_QUIT, ANSWER_C); the silent skip of an up-to-date adapter
/// gives ANSWER_NO with fw_invalid set.
int32_t is_FW_needed(uint32_t uNicIdx);

/// Runs the choice for a queried adapter and turns its outcome into the
/// adapter's flags (NIC_SELECTED, or 0) and g_iFlag (ST_SELECT_DONE,
/// ST_CANCELLED). Returns 0.
int32_t select_firmware(uint32_t uNicIdx);

}  // namespace zorbex
