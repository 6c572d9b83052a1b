/*
 * Answers the page's questions about the application, paths, windows and views, and centres a
 * window. Most path commands only compute on text and settle at once, while the window queries go
 * to a shared WindowQueries object whose callback settles the request. The application's name,
 * version and folders are filled in by initialise, so the commands that use them need it to have
 * run. Without a WindowQueries object the window and view plug-ins register just their listing
 * commands.
 */
#include "host/plugins/window_plugins.hpp"

#include <cstdlib>

#include "host/plugins/reply.hpp"

namespace brinewell::host::plugins {

namespace fs = std::filesystem;

AppPlugin::AppPlugin() : Plugin("app") {
  // The handler reads the member when it is called, so it sees what initialise stored after the
  // constructor ran.
  add_command("name", [this](InvokeRequest&& r) { settle(r.resolver, Json(name_)); });
  add_command("version", [this](InvokeRequest&& r) { settle(r.resolver, Json(version_)); });
  add_command("host_version", [](InvokeRequest&& r) { settle(r.resolver, Json(kHostVersion)); });
}

Status<> AppPlugin::initialise(const AppContext& context) {
  name_ = context.identity.product_name;
  version_ = context.identity.version;
  return Ok{};
}

namespace {

// One element that is no text refuses the whole list; an empty list is accepted.
Result<std::vector<std::string>> text_list(const Json& args, std::string_view key) {
  // Arguments that are no object give end(), the same as a missing key.
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_array())
    return fail("invalid arguments: `" + std::string(key) + "` must be a list of texts");
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return fail("invalid arguments: `" + std::string(key) + "` must be a list of texts");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The base folders by their number in the page's enumeration or by name.
std::optional<fs::path> base_directory(const Json& which, const AppFolders& folders, const InvokeRequest& r) {
  // The position in this table is the page's number, so the order must not change: 13 is
  // "AppConfig" and 23 is "Template". Position 0 is a filler.
  static const char* names[] = {"",         "Audio",      "Cache",   "Config",       "Data",     "LocalData",
                                "Document", "Download",   "Picture", "Public",       "Video",    "Resource",
                                "Temp",     "AppConfig",  "AppData", "AppLocalData", "AppCache", "AppLog",
                                "Desktop",  "Executable", "Font",    "Home",         "Runtime",  "Template"};
  std::string name;
  // Numbers outside 1 to 23 leave the name empty, which matches no folder below and ends as an
  // unknown directory.
  if (which.is_number_integer() && which.get<std::int64_t>() > 0 && which.get<std::int64_t>() < 24)
    name = names[which.get<std::int64_t>()];
  else if (which.is_string())
    name = which.get<std::string>();
  const char* home = std::getenv("HOME");
  // An unset or empty HOME counts as the root folder.
  const fs::path h = home && *home ? home : "/";
  // A variable counts only if it holds an absolute path, as the XDG rules require. With
  // XDG_CACHE_HOME unset and HOME at /home/u, the cache folder is /home/u/.cache.
  auto xdg = [&](const char* var, const char* below) {
    const char* v = std::getenv(var);
    return v && *v == '/' ? fs::path(v) : h / below;
  };
  if (name == "AppConfig") return folders.config;
  if (name == "AppData") return folders.data;
  if (name == "AppLocalData") return folders.local_data;
  if (name == "AppCache") return folders.cache;
  if (name == "AppLog") return folders.log;
  if (name == "Resource") {
    if (r.app)
      if (auto dir = r.app->resource_dir()) return *dir;
    return std::nullopt;
  }
  if (name == "Home") return h;
  if (name == "Temp") return fs::temp_directory_path();
  if (name == "Cache") return xdg("XDG_CACHE_HOME", ".cache");
  if (name == "Config") return xdg("XDG_CONFIG_HOME", ".config");
  if (name == "Data" || name == "LocalData") return xdg("XDG_DATA_HOME", ".local/share");
  // Names from the table without a branch above, such as "Audio" or "Desktop", also end here, and
  // the caller reports them as unknown.
  return std::nullopt;
}

}  // namespace

PathPlugin::PathPlugin() : Plugin("path") {
  // Wraps a function from arguments to reply as a command that settles at once. The body is moved
  // into the handler because it must outlive this constructor.
  auto pure = [this](std::string name, std::function<Reply(const Json&)> body) {
    add_command(std::move(name), [body = std::move(body)](InvokeRequest&& r) { settle(r.resolver, body(r.args)); });
  };
  pure("basename", [](const Json& a) -> Reply {
    BRINEWELL_TRY_VALUE(auto p, text_arg(a, "path"));
    fs::path path = fs::path(p).lexically_normal();
    // A trailing slash leaves the last part empty: "/a/b/" is first cut to "/a/b" and then gives
    // "b".
    if (!path.has_filename()) path = path.parent_path();
    std::string base = path.filename().string();
    // The extension is removed as a plain ending, so "b.txt" gives "b" for ".txt" but "b." for
    // "txt".
    if (auto ext = optional_text(a, "ext"); ext && base.ends_with(*ext)) base.resize(base.size() - ext->size());
    return Json(base);
  });
  pure("dirname", [](const Json& a) -> Reply {
    BRINEWELL_TRY_VALUE(auto p, text_arg(a, "path"));
    fs::path path(p);
    // Drops a trailing slash first, so that "/a/b/" gives "/a" and not "/a/b".
    if (!path.has_filename()) path = path.parent_path();
    return Json(path.parent_path().string());
  });
  pure("extname", [](const Json& a) -> Reply {
    BRINEWELL_TRY_VALUE(auto p, text_arg(a, "path"));
    // Only the last extension counts, so "a.tar.gz" gives "gz". A name like ".profile" has none by
    // the library's rules and is refused.
    std::string ext = fs::path(p).extension().string();
    if (ext.empty()) return fail("the path " + p + " has no extension");
    return Json(ext.substr(1));
  });
  pure("is_absolute", [](const Json& a) -> Reply {
    BRINEWELL_TRY_VALUE(auto p, text_arg(a, "path"));
    return Json(fs::path(p).is_absolute());
  });
  pure("normalize", [](const Json& a) -> Reply {
    BRINEWELL_TRY_VALUE(auto p, text_arg(a, "path"));
    std::string n = fs::path(p).lexically_normal().string();
    // Normalising can leave a trailing slash: "a/b/.." becomes "a/" and is returned as "a". The
    // size test keeps the root "/" whole.
    if (n.size() > 1 && n.ends_with('/')) n.pop_back();
    return Json(n.empty() ? "." : n);
  });
  pure("join", [](const Json& a) -> Reply {
    BRINEWELL_TRY_VALUE(auto parts, text_list(a, "paths"));
    fs::path out;
    // An absolute part replaces what was joined before it: "a" and "/b" give "/b".
    for (const auto& p : parts) out /= p;
    std::string n = out.lexically_normal().string();
    if (n.size() > 1 && n.ends_with('/')) n.pop_back();
    return Json(n.empty() ? "." : n);
  });
  pure("resolve", [](const Json& a) -> Reply {
    BRINEWELL_TRY_VALUE(auto parts, text_list(a, "paths"));
    std::error_code ec;
    // Starting from the working folder makes relative parts absolute. The later parts are then
    // joined as in "join".
    fs::path out = fs::current_path(ec);
    for (const auto& p : parts) out /= p;
    std::string n = out.lexically_normal().string();
    if (n.size() > 1 && n.ends_with('/')) n.pop_back();
    return Json(n);
  });
  add_command("resolve_directory", [this](InvokeRequest&& r) {
    // Tests for an object before the lookup; a missing directory then takes the same error reply
    // as an unknown one.
    auto it = r.args.is_object() ? r.args.find("directory") : r.args.end();
    auto base = it == r.args.end() ? std::nullopt : base_directory(*it, folders_, r);
    if (!base) return settle(r.resolver, fail(std::string("unknown base directory")));
    fs::path out = *base;
    if (auto p = optional_text(r.args, "path"); p && !p->empty()) out /= *p;
    // Directory 2 with the path "a/../b" and HOME at /home/u gives "/home/u/.cache/b", if
    // XDG_CACHE_HOME is unset. The folder need not exist.
    settle(r.resolver, Json(out.lexically_normal().string()));
  });
}

Status<> PathPlugin::initialise(const AppContext& context) {
  folders_ = app_folders(context.identity.identifier);
  return Ok{};
}

namespace {

// Registers one command per name, each passing its own name on as the query. The handlers share
// ownership of `queries`, so it lives as long as they do.
void add_queries(const std::function<void(std::string, CommandHandler)>& add,
                 const std::shared_ptr<WindowQueries>& queries, std::initializer_list<const char*> names) {
  for (const char* name : names)
    add(name, [queries, query = std::string(name)](InvokeRequest&& r) {
      // Without a label the question is about the window that asked.
      const std::string label = optional_text(r.args, "label").value_or(r.access.window_label);
      // Copied out of the request because the answer comes through a callback, which may run after
      // this handler has returned.
      Resolver resolver = r.resolver;
      queries->query(label, query, [resolver](Reply reply) { settle(resolver, std::move(reply)); });
    });
}

}  // namespace

WindowPlugin::WindowPlugin(std::shared_ptr<WindowQueries> queries) : Plugin("window") {
  add_command("get_all_windows", [](InvokeRequest&& r) { settle(r.resolver, Json(r.app->window_labels())); });
  // The commands below need the queries object, so without it they are not registered at all.
  if (!queries) return;
  // Lets the free function add_queries register commands on this plug-in.
  auto add = [this](std::string name, CommandHandler h) { add_command(std::move(name), std::move(h)); };
  add_queries(add, queries,
              {"title",
               "is_visible",
               "is_focused",
               "is_maximized",
               "is_minimized",
               "is_fullscreen",
               "is_decorated",
               "is_resizable",
               "is_closable",
               "is_maximizable",
               "is_minimizable",
               "is_enabled",
               "inner_size",
               "outer_size",
               "inner_position",
               "outer_position",
               "scale_factor",
               "theme",
               "current_monitor",
               "primary_monitor",
               "available_monitors",
               "cursor_position",
               "internal_toggle_maximize"});
  add_command("monitor_from_point", [queries](InvokeRequest&& r) {
    // Accepts whole and fractional numbers; a missing key or a number written as text gives
    // nothing.
    auto coordinate = [&](const char* key) -> std::optional<double> {
      auto it = r.args.is_object() ? r.args.find(key) : r.args.end();
      if (it == r.args.end() || !it->is_number()) return std::nullopt;
      return it->get<double>();
    };
    const auto x = coordinate("x"), y = coordinate("y");
    // Both are needed, as a point with one coordinate missing is refused and not filled in with 0.
    if (!x || !y) return settle(r.resolver, fail(std::string("invalid arguments: `x` and `y` must be numbers")));
    Resolver resolver = r.resolver;
    queries->monitor_from_point(*x, *y, [resolver](Reply reply) { settle(resolver, std::move(reply)); });
  });
}

WebviewPlugin::WebviewPlugin(std::shared_ptr<WindowQueries> queries) : Plugin("webview") {
  add_command("get_all_webviews", [](InvokeRequest&& r) {
    Json views = Json::array();
    // A view goes by its window's label, so both fields hold the same text.
    for (const auto& label : r.app->window_labels()) views.push_back({{"label", label}, {"windowLabel", label}});
    settle(r.resolver, views);
  });
  if (!queries) return;
  // Each window holds one view that fills it: the view's size and position are the window's inner ones.
  for (auto [command, query] :
       {std::pair{"webview_size", "inner_size"}, std::pair{"webview_position", "inner_position"}})
    add_command(command, [queries, q = std::string(query)](InvokeRequest&& r) {
      // The label is used as a window label, which works because a view and its window share it.
      const std::string label = optional_text(r.args, "label").value_or(r.access.window_label);
      Resolver resolver = r.resolver;
      queries->query(label, q, [resolver](Reply reply) { settle(resolver, std::move(reply)); });
    });
}

PositionerPlugin::PositionerPlugin() : Plugin("positioner") {
  auto move = [](InvokeRequest&& r) {
    auto it = r.args.is_object() ? r.args.find("position") : r.args.end();
    // The page may name the position by text or by number; "Center" and 8 are the same request.
    const bool centre = it != r.args.end() && ((it->is_string() && it->get<std::string>() == "Center") ||
                                               (it->is_number_integer() && it->get<std::int64_t>() == 8));
    if (!centre) {
      // Shows the refused value as JSON, so the number 3 and the text "3" can be told apart.
      const std::string given = it == r.args.end() ? std::string("none") : json_text(*it);
      return settle(r.resolver, fail("position " + given + " is not supported: only Center is"));
    }
    // Moves the window that sent the request; no label is read from the arguments.
    auto moved = r.app->center_window(r.access.window_label);
    settle(r.resolver, moved ? Reply(Json(nullptr)) : Reply(fail(moved.error())));
  };
  // Both commands share one handler, since the centre is the only position either accepts.
  add_command("move_window", move);
  add_command("move_window_constrained", move);
}

}  // namespace brinewell::host::plugins
