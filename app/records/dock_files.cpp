/*
 * Converts dock and floating-ball settings between structs and JSON text. Each parser returns the
 * result of read_document for its type, and both writers ask to_json for the pretty style; no file
 * is opened here.
 */
#include "app/records/dock_files.h"

#include "app/records/codec.h"

namespace records {

base::Result<DockWindowConfig> parse_dock_window_config(std::string_view text) { return read_document<DockWindowConfig>(text); }
base::Result<FloatingBallConfig> parse_floating_ball_config(std::string_view text) {
  return read_document<FloatingBallConfig>(text);
}
base::Result<SavedPosition> parse_saved_position(std::string_view text) { return read_document<SavedPosition>(text); }

std::string write_dock_window_config(const DockWindowConfig& config) { return to_json(config, Style::pretty); }
std::string write_floating_ball_config(const FloatingBallConfig& config) { return to_json(config, Style::pretty); }

}  // namespace records
