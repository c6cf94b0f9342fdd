/*
 * Ties C++ structs to JSON objects by specialising Record once per struct: a name for the object's
 * type, and a tuple pairing each JSON key with a pointer to the member that holds its value.
 * Nothing runs and no state is kept here; the tables are compile-time constants looked up by type.
 * A specialisation must be seen before anything instantiates Record for its struct, so code that
 * converts one of these answers has to include this header first.
 */
#pragma once
// The key tables of the OBS commands' answers, as the windows read them (the records tool writes
// their typedefs from these).

#include "json/record.hpp"
#include "obs/overlay.hpp"
#include "obs/preview.hpp"
#include "obs/targets.hpp"
#include "store/settings/json_tables.hpp"

namespace qb::json {
template <>
struct Record<obs::SourceTarget> {
  // The type's name is a string of its own and need not match the C++ name: SourceTarget goes by
  // "ObsSourceTarget".
  static constexpr std::string_view name = "ObsSourceTarget";
  static constexpr auto fields =
      std::tuple{field("name", &obs::SourceTarget::name), field("filters", &obs::SourceTarget::filters)};
};
template <>
struct Record<obs::SceneTarget> {
  static constexpr std::string_view name = "ObsSceneTarget";
  static constexpr auto fields =
      std::tuple{field("name", &obs::SceneTarget::name), field("sources", &obs::SceneTarget::sources)};
};
template <>
struct Record<obs::ObsTargets> {
  static constexpr std::string_view name = "ObsTargets";
  static constexpr auto fields = std::tuple{field("scenes", &obs::ObsTargets::scenes)};
};
template <>
struct Record<obs::StaleName> {
  static constexpr std::string_view name = "ObsStaleName";
  // Keys are camelCase where the members use underscores, so item_id travels as "itemId"; only
  // this table links the two spellings.
  static constexpr auto fields =
      std::tuple{field("itemId", &obs::StaleName::item_id), field("itemName", &obs::StaleName::item_name),
                 field("kind", &obs::StaleName::kind), field("name", &obs::StaleName::name)};
};
template <>
struct Record<obs::ObsOverlayCheck> {
  static constexpr std::string_view name = "ObsOverlayCheck";
  // Renaming a member without changing this table stops the build, but a changed key string still
  // compiles and shows up only in what reads the JSON.
  static constexpr auto fields = std::tuple{field("sources", &obs::ObsOverlayCheck::sources),
                                            field("inProgram", &obs::ObsOverlayCheck::in_program),
                                            field("audioToObs", &obs::ObsOverlayCheck::audio_to_obs),
                                            field("muted", &obs::ObsOverlayCheck::muted),
                                            field("shutdownWhenHidden", &obs::ObsOverlayCheck::shutdown_when_hidden),
                                            field("problems", &obs::ObsOverlayCheck::problems),
                                            field("staleNames", &obs::ObsOverlayCheck::stale_names),
                                            field("browserSource", &obs::ObsOverlayCheck::browser_source)};
};
template <>
struct Record<obs::PreviewCanvas> {
  static constexpr std::string_view name = "PreviewCanvas";
  static constexpr auto fields = std::tuple{field("w", &obs::PreviewCanvas::w), field("h", &obs::PreviewCanvas::h)};
};
template <>
struct Record<obs::ObsPreview> {
  static constexpr std::string_view name = "ObsPreview";
  static constexpr auto fields =
      std::tuple{field("image", &obs::ObsPreview::image), field("canvas", &obs::ObsPreview::canvas),
                 field("overlayRect", &obs::ObsPreview::overlay_rect), field("scene", &obs::ObsPreview::scene)};
};
}  // namespace qb::json
