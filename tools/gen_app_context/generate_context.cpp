#include <array>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/gen_app_context/cpp_text.hpp"
#include "tools/gen_app_context/generate.hpp"

namespace brinewell::gen {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// The window-option names in the order a record holds them.
constexpr std::array<std::string_view, 47> kWindowKeys = {"label",
                                                          "create",
                                                          "url",
                                                          "userAgent",
                                                          "dragDropEnabled",
                                                          "center",
                                                          "x",
                                                          "y",
                                                          "width",
                                                          "height",
                                                          "minWidth",
                                                          "minHeight",
                                                          "maxWidth",
                                                          "maxHeight",
                                                          "resizable",
                                                          "maximizable",
                                                          "minimizable",
                                                          "closable",
                                                          "title",
                                                          "fullscreen",
                                                          "focus",
                                                          "transparent",
                                                          "maximized",
                                                          "visible",
                                                          "decorations",
                                                          "alwaysOnBottom",
                                                          "alwaysOnTop",
                                                          "visibleOnAllWorkspaces",
                                                          "contentProtected",
                                                          "skipTaskbar",
                                                          "windowClassname",
                                                          "theme",
                                                          "titleBarStyle",
                                                          "hiddenTitle",
                                                          "acceptFirstMouse",
                                                          "tabbingIdentifier",
                                                          "additionalBrowserArgs",
                                                          "shadow",
                                                          "windowEffects",
                                                          "incognito",
                                                          "parent",
                                                          "proxyUrl",
                                                          "zoomHotkeysEnabled",
                                                          "browserExtensionsEnabled",
                                                          "useHttpsScheme",
                                                          "devtools",
                                                          "backgroundColor"};

enum class Kind { Text, Bool, Number, OptNumber };
struct Field {
  std::string_view key;
  Kind kind;
  std::string_view member;
};
// The options the host applies; the others are not supported when set.
constexpr std::array<Field, 24> kWindowFields = {{
    {"label", Kind::Text, "label"},
    {"create", Kind::Bool, "create"},
    {"url", Kind::Text, "url"},
    {"center", Kind::Bool, "center"},
    {"x", Kind::OptNumber, "x"},
    {"y", Kind::OptNumber, "y"},
    {"width", Kind::Number, "width"},
    {"height", Kind::Number, "height"},
    {"minWidth", Kind::OptNumber, "min_width"},
    {"minHeight", Kind::OptNumber, "min_height"},
    {"maxWidth", Kind::OptNumber, "max_width"},
    {"maxHeight", Kind::OptNumber, "max_height"},
    {"resizable", Kind::Bool, "resizable"},
    {"closable", Kind::Bool, "closable"},
    {"title", Kind::Text, "title"},
    {"fullscreen", Kind::Bool, "fullscreen"},
    {"focus", Kind::Bool, "focus"},
    {"maximized", Kind::Bool, "maximized"},
    {"visible", Kind::Bool, "visible"},
    {"decorations", Kind::Bool, "decorations"},
    {"alwaysOnBottom", Kind::Bool, "always_on_bottom"},
    {"alwaysOnTop", Kind::Bool, "always_on_top"},
    {"visibleOnAllWorkspaces", Kind::Bool, "visible_on_all_workspaces"},
    {"skipTaskbar", Kind::Bool, "skip_taskbar"},
}};

const Field* window_field(std::string_view key) {
  for (const auto& f : kWindowFields)
    if (f.key == key) return &f;
  return nullptr;
}

Result<json> read_json(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return fail("cannot read " + path.string());
  try {
    return json::parse(in);
  } catch (const std::exception& e) {
    return fail(path.string() + ": " + e.what());
  }
}

Result<std::string> window_code(const json& w, std::size_t index) {
  if (!w.is_object()) return fail("window " + std::to_string(index) + " is not an object");
  std::string code = "  {\n    host::WindowConfig w;\n";
  std::size_t order = 0;
  for (const auto& [key, value] : w.items()) {
    auto pos = std::find(kWindowKeys.begin() + static_cast<std::ptrdiff_t>(order), kWindowKeys.end(), key);
    if (pos == kWindowKeys.end())
      return fail("window " + std::to_string(index) + ": key " + key + " is unknown or out of order");
    order = static_cast<std::size_t>(pos - kWindowKeys.begin()) + 1;
    const Field* f = window_field(key);
    if (!f) return fail("window " + std::to_string(index) + ": option " + key + " is not supported");
    std::string member = "    w." + std::string(f->member) + " = ";
    switch (f->kind) {
      case Kind::Text:
        if (!value.is_string()) return fail("window option " + key + " must be a text");
        code += member + cpp_string(value.get<std::string>()) + ";\n";
        break;
      case Kind::Bool:
        if (!value.is_boolean()) return fail("window option " + key + " must be true or false");
        code += member + cpp_bool(value.get<bool>()) + ";\n";
        break;
      case Kind::Number:
      case Kind::OptNumber:
        if (!value.is_number()) return fail("window option " + key + " must be a number");
        code += member + cpp_double(value.get<double>()) + ";\n";
        break;
    }
  }
  if (!w.contains("label")) return fail("window " + std::to_string(index) + " has no label");
  code += "    c.windows.push_back(std::move(w));\n  }\n";
  return code;
}

std::string string_list(const json& list) {
  std::string out = "{";
  for (const auto& v : list) out += cpp_string(v.get<std::string>()) + ", ";
  return out + "}";
}

Result<std::string> grants_code(const json& caps, std::string& catalogue) {
  std::string code;
  json by_plugin = json::object();
  for (const auto& [key, entries] : caps.at("grants").items()) {
    if (!key.starts_with("plugin:") || key.find('|') == std::string::npos)
      return fail("permission key " + key + " is not plugin:NAME|COMMAND");
    auto bar = key.find('|');
    by_plugin[key.substr(7, bar - 7)].push_back(key.substr(bar + 1));
    code += "  c.capabilities.grants.push_back({" + cpp_string(key) + ", {\n";
    for (const auto& e : entries) {
      const bool local = e.at("context").get<std::string>() == "local";
      std::string scope = e.at("scope").is_null() ? "std::nullopt" : cpp_string(e.at("scope").get<std::string>());
      code += "      {" + string_list(e.at("windows")) + ", " + string_list(e.at("webviews")) + ", " + cpp_bool(local) +
              ", " + scope + "},\n";
    }
    code += "  }});\n";
  }
  catalogue = by_plugin.dump();
  for (const auto& a : caps.at("fsScope").at("allow"))
    code += "  c.capabilities.fs_allow.push_back(" + cpp_string(a.at("path").get<std::string>()) + ");\n";
  for (const auto& d : caps.at("fsScope").at("deny"))
    code += "  c.capabilities.fs_deny.push_back(" + cpp_string(d.at("path").get<std::string>()) + ");\n";
  return code;
}

Result<std::string> context_source(const fs::path& config_dir, const json& app, const json& caps,
                                   const std::string& assets_function) {
  std::string src;
  src += "// Generated by gen_app_context from config/; do not edit.\n";
  src += "#include <cstdint>\n#include <utility>\n\n#include \"config/build_app_context.hpp\"\n\n";
  src += "namespace brinewell {\n\nnamespace generated {\nhost::AssetTable " + assets_function + "();\n}\n\n";

  // The window icon, as raw RGBA pixels.
  const json& icon = app.at("icon");
  std::ifstream in(config_dir / icon.at("file").get<std::string>(), std::ios::binary);
  std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto w = icon.at("width").get<std::uint32_t>(), h = icon.at("height").get<std::uint32_t>();
  if (pixels.size() != std::size_t{w} * h * 4) return fail("the window icon must hold width x height x 4 bytes");
  src += "namespace {\nconstexpr std::uint8_t kIcon[] = {";
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (i % 24 == 0) src += "\n   ";
    src += " " + std::to_string(static_cast<unsigned char>(pixels[i])) + ",";
  }
  src += "\n};\n}  // namespace\n\n";

  // Every section is one the application reads; any other is refused rather than left unread.
  for (const auto& [key, value] : app.items())
    if (key != "identity" && key != "windows" && key != "plugins" && key != "package" && key != "icon" &&
        key != "pluginScripts")
      return fail("app.json: section " + key + " is not supported");
  src += "host::AppContext build_app_context() {\n  host::AppContext c;\n";
  const json& id = app.at("identity");
  src += "  c.identity = {" + cpp_string(id.at("productName").get<std::string>()) + ", " +
         cpp_string(id.at("version").get<std::string>()) + ", " + cpp_string(id.at("identifier").get<std::string>()) +
         "};\n";
  const json& windows = app.at("windows");
  for (std::size_t i = 0; i < windows.size(); ++i) {
    BRINEWELL_TRY_VALUE(auto code, window_code(windows[i], i));
    src += code;
  }
  src += "  c.plugins_json = " + cpp_string(app.at("plugins").dump()) + ";\n";
  src += "  c.assets = generated::" + assets_function + "();\n";
  const json& pkg = app.at("package");
  const std::string version = pkg.at("version").get<std::string>();
  unsigned major = 0, minor = 0, patch = 0;
  if (std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch) != 3)
    return fail("package version " + version + " is not MAJOR.MINOR.PATCH");
  src += "  c.package = {" + cpp_string(pkg.at("name").get<std::string>()) + ", " + std::to_string(major) + ", " +
         std::to_string(minor) + ", " + std::to_string(patch) + ", " +
         cpp_string(pkg.at("description").get<std::string>()) + ", " +
         cpp_string(pkg.at("shortName").get<std::string>()) + "};\n";
  std::string catalogue;
  BRINEWELL_TRY_VALUE(auto grants, grants_code(caps, catalogue));
  src += grants;
  src += "  c.capabilities.permission_catalogue_json = " + cpp_string(catalogue) + ";\n";
  src += "  c.icon = {" + std::to_string(w) + ", " + std::to_string(h) + ", kIcon};\n";
  for (const auto& p : app.at("pluginScripts"))
    src += "  c.plugin_scripts.push_back({" + cpp_string(p.get<std::string>()) + ", \"\"});\n";
  src += "  return c;\n}\n\n}  // namespace brinewell\n";
  return src;
}

}  // namespace

Status<> generate_context(const fs::path& config_dir, const fs::path& out_cpp, const std::string& assets_function) {
  BRINEWELL_TRY_VALUE(auto app, read_json(config_dir / "app.json"));
  BRINEWELL_TRY_VALUE(auto caps, read_json(config_dir / "capabilities.json"));
  try {
    BRINEWELL_TRY_VALUE(auto src, context_source(config_dir, app, caps, assets_function));
    return write_text(out_cpp, src);
  } catch (const std::exception& e) {
    return fail(std::string("config: ") + e.what());
  }
}

}  // namespace brinewell::gen
