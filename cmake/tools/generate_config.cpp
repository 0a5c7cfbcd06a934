// Build step: turns the project's configuration (backend/config/kesmor.json
// and endpoints.json) and the default window icon into the C++ source of the
// built-in configuration.
//
//   generate_config CONFIG_JSON ENDPOINTS_JSON CONFIG_DIR OUTPUT_CPP
//
// Every value is checked here, so the program never meets a bad one: an
// unknown window key, an updater address that is not HTTPS, a public key of
// the wrong length (an empty one is allowed) or an icon that is not 32 by 32
// stops the build.

#include "source_writer.h"

#include <nlohmann/json.hpp>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

using nlohmann::json;
using namespace kesmor::tools;

namespace {

// Parses the whole file or throws with its path in the message. It checks the syntax alone; the
// types of the values are checked where they are read, by the get and at calls further down.
json read_json(std::filesystem::path const& path)
{
    std::ifstream in(path);
    // A file that cannot be opened gets its own message, apart from one that opens but holds bad
    // JSON.
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // The last argument turns the parser's exceptions off. A syntax error then gives a discarded
    // value, which the next step turns into a message that names the file.
    json value = json::parse(in, nullptr, false);
    if (value.is_discarded())
        throw std::runtime_error(path.string() + " is not valid JSON");
    return value;
}

// "https://api.example.com/v1" -> "https://api.example.com".
std::string origin_of(std::string const& url)
{
    static std::regex const pattern(R"(^([a-z][a-z0-9+.-]*)://([^/?#]+))");
    std::smatch match;
    if (!std::regex_search(url, match, pattern))
        throw std::runtime_error("not an absolute URL: " + url);
    return match[1].str() + "://" + match[2].str();
}

// Appends a value unless it is already in the list. The linear search keeps the order of first
// appearance, so the generated text follows the order of the configuration.
void add_unique(std::vector<std::string>& list, std::string value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(std::move(value));
}

// The sources a placeholder of connect-src stands for.
std::vector<std::string> expand_source(std::string const& source, json const& endpoints)
{
    // Several addresses may share one origin, so the placeholder branches collect through
    // add_unique. A source that is no placeholder comes back alone and unchanged.
    std::vector<std::string> out;
    if (source == "$providers") {
        // Local providers (a server on this machine) are covered by the
        // localhost sources.
        for (auto const& provider : endpoints.at("providers")) {
            auto url = provider.at("baseUrl").get<std::string>();
            // A provider with any other scheme adds nothing and is no error.
            if (url.starts_with("https://"))
                add_unique(out, origin_of(url));
        }
    } else if (source == "$repositories") {
        auto const& repositories = endpoints.at("repositories");
        for (char const* key : { "sitePrefix", "rawContentBaseUrl", "gitTreesApiBaseUrl" })
            add_unique(out, origin_of(repositories.at(key).get<std::string>()));
    } else if (source == "$speechModel") {
        auto const& model = endpoints.at("speechModel");
        // The hub address is cut down to its origin, while the download hosts are copied as they
        // stand, so they must already be written in the form the policy takes.
        add_unique(out, origin_of(model.at("hubBaseUrl").get<std::string>()));
        for (auto const& host : model.at("downloadHosts"))
            add_unique(out, host.get<std::string>());
    } else if (source.starts_with("$")) {
        // Reached by a dollar name that matches no branch above. Without this a misspelt
        // placeholder would land in the policy as literal text.
        throw std::runtime_error("unknown placeholder in the security policy: " + source);
    } else {
        out.push_back(source);
    }
    return out;
}

// Gives the C++ keyword for the generated source, where std::to_string would give 1 or 0.
std::string bool_text(bool value) { return value ? "true" : "false"; }

// Emits one braced block that builds a window and moves it into config.windows. The braces give
// each block its own scope, so several windows can all use the local name window.
void write_window(SourceWriter& out, json const& window)
{
    // Being listed here only makes a key acceptable. A value reaches the program through a line
    // emitted below, so a new option needs both an entry here and such a line.
    static std::set<std::string> const KNOWN = { "label", "create", "url", "title", "width", "height", "center",
        "resizable", "maximizable", "minimizable", "closable", "fullscreen", "maximized", "visible", "focus",
        "focusable", "decorations", "transparent", "backgroundColor", "shadow", "alwaysOnTop", "alwaysOnBottom",
        "visibleOnAllWorkspaces", "contentProtected", "skipTaskbar", "dragDropEnabled", "incognito",
        "zoomHotkeysEnabled", "browserExtensionsEnabled", "useHttpsScheme", "javascriptDisabled",
        "allowLinkPreview", "hiddenTitle", "acceptFirstMouse", "disableInputAccessoryView" };
    for (auto const& [key, value] : window.items())
        if (!KNOWN.contains(key))
            throw std::runtime_error("unknown window key: " + key);
    // An absent key counts as false here, and a value of another type than a boolean makes the
    // JSON library throw, which stops the build as well.
    if (window.value("incognito", false))
        throw std::runtime_error("an incognito window would lose the page's storage");
    if (window.value("javascriptDisabled", false))
        throw std::runtime_error("the pages need their scripts");

    // The fallback stands for a key the configuration leaves out, so the defaults of the generated
    // window are set by these calls. The flag comes out as true or false text.
    auto flag = [&](char const* key, bool fallback) { return bool_text(window.value(key, fallback)); };
    out.line("{");
    out.line("    host::WindowOptions window;");
    // The label, the width and the height are read with at, which throws when the key is missing;
    // the url and the title fall back to a default instead.
    out.line("    window.label = " + literal(window.at("label").get<std::string>()) + ";");
    out.line("    window.page = " + literal(window.value("url", std::string("index.html"))) + ";");
    out.line("    window.title = " + literal(window.value("title", std::string())) + ";");
    // Reading as double accepts whole and fractional numbers, and std::to_string writes six
    // decimals: 1280 becomes 1280.000000, a valid double literal.
    out.line("    window.width = " + std::to_string(window.at("width").get<double>()) + ";");
    out.line("    window.height = " + std::to_string(window.at("height").get<double>()) + ";");
    out.line("    window.center = " + flag("center", false) + ";");
    out.line("    window.resizable = " + flag("resizable", true) + ";");
    out.line("    window.visible = " + flag("visible", true) + ";");
    out.line("    window.focus = " + flag("focus", true) + ";");
    out.line("    window.focusable = " + flag("focusable", true) + ";");
    out.line("    window.decorations = " + flag("decorations", true) + ";");
    out.line("    window.transparent = " + flag("transparent", false) + ";");
    out.line("    window.always_on_top = " + flag("alwaysOnTop", false) + ";");
    out.line("    window.skip_taskbar = " + flag("skipTaskbar", false) + ";");
    out.line("    window.drag_drop_enabled = " + flag("dragDropEnabled", true) + ";");
    out.line("    window.content_protected = " + flag("contentProtected", false) + ";");
    out.line("    window.zoom_hotkeys_enabled = " + flag("zoomHotkeysEnabled", false) + ";");
    // Without the key no line is emitted, and the window keeps whatever WindowOptions starts with.
    if (window.contains("backgroundColor")) {
        auto rgba = window.at("backgroundColor").get<std::vector<int>>();
        // The generated array has four elements, so the alpha value must be given too; three
        // numbers are refused.
        if (rgba.size() != 4)
            throw std::runtime_error("backgroundColor takes four numbers");
        std::string text;
        for (int channel : rgba) {
            // The range is that of std::uint8_t, the element type of the generated array. A value
            // such as 256 is reported here by name instead of as a narrowing error in the
            // generated source.
            if (channel < 0 || channel > 255)
                throw std::runtime_error("a colour channel lies outside 0..255");
            // The separator goes before every number but the first: [18, 20, 24, 255] becomes "18,
            // 20, 24, 255".
            text += (text.empty() ? "" : ", ") + std::to_string(channel);
        }
        out.line("    window.background_color = std::array<std::uint8_t, 4> { " + text + " };");
    }
    out.line("    config.windows.push_back(std::move(window));");
    out.line("}");
}

// Expects the settings after generate has replaced "$updater", since the placeholder itself would
// fail the address test.
void check_updater(json const& updater)
{
    for (auto const& endpoint : updater.at("endpoints")) {
        auto url = endpoint.get<std::string>();
        if (!url.starts_with("https://") || !url.ends_with("/latest.json"))
            throw std::runtime_error("the updater endpoint must be an HTTPS address ending in /latest.json: " + url);
    }
    // Empty until the maker puts the public half of their release signing key
    // here; the update check then says that no key is configured.
    auto pubkey = updater.at("pubkey").get<std::string>();
    static std::regex const base64(R"(^[A-Za-z0-9+/]+={0,2}$)");
    // The length and the characters are separate conditions, because the pattern alone would take
    // any length. A line break inside the key fails the pattern.
    if (!pubkey.empty() && (pubkey.size() != 152 || !std::regex_match(pubkey, base64)))
        throw std::runtime_error("the updater public key must be empty or one line of 152 Base64 characters");
}

// Returns the pixels row by row as RGBA, 32 * 32 * 4 = 4096 bytes for an icon that passes.
std::vector<std::uint8_t> read_icon(std::filesystem::path const& path)
{
    int width = 0, height = 0, channels = 0;
    // The final 4 asks for four channels whatever the file holds, so an icon without alpha is
    // widened. The variable channels receives the file's own count, which is not used for the
    // size.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (!pixels)
        throw std::runtime_error("cannot decode the icon " + path.string());
    // The cast makes the multiplication run in size_t rather than int.
    std::vector<std::uint8_t> rgba(pixels, pixels + static_cast<size_t>(width) * height * 4);
    // The pixels are freed before the size check, so its exception cannot leak them.
    stbi_image_free(pixels);
    if (width != 32 || height != 32)
        throw std::runtime_error("the default window icon must be 32 by 32 pixels: " + path.string());
    return rgba;
}

// Collects the whole source in memory and writes it as the last step. A check that throws halfway
// therefore leaves the previous output untouched.
void generate(std::filesystem::path const& config_path, std::filesystem::path const& endpoints_path,
    std::filesystem::path const& config_dir, std::filesystem::path const& output)
{
    json config = read_json(config_path);
    json endpoints = read_json(endpoints_path);

    SourceWriter out;
    out.line("// Generated from backend/config/kesmor.json and endpoints.json when the program is built.");
    out.line("#include \"app_config.h\"");
    out.line("");
    out.line("#include <array>");
    out.line("");
    out.line("namespace kesmor::config {");
    out.line("");
    out.line("AppConfig built_in_config()");
    out.line("{");
    out.line("    AppConfig config;");
    out.line("    config.product_name = " + literal(config.at("productName").get<std::string>()) + ";");
    auto version = config.at("version").get<std::string>();
    // Three numbers are required, with an optional pre-release and build part: "1.4.0-beta.2+7"
    // passes, "1.4" and "v1.4.0" do not.
    static std::regex const semver(R"(^\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
    if (!std::regex_match(version, semver))
        throw std::runtime_error("the version is not a semantic version: " + version);
    out.line("    config.version = " + literal(version) + ";");
    out.line("    config.identifier = " + literal(config.at("identifier").get<std::string>()) + ";");
    auto const& package = config.at("package");
    out.line("    config.package_name = " + literal(package.at("name").get<std::string>()) + ";");
    out.line("    config.package_description = " + literal(package.at("description").get<std::string>()) + ";");
    out.line("    config.package_authors = " + literal(package.at("authors").get<std::string>()) + ";");
    // A window with create set to false is passed over before write_window, so its keys are not
    // checked either.
    for (auto const& window : config.at("windows"))
        if (window.value("create", true))
            write_window(out, window);

    // Opens a list that stays open across the loop; each directive adds one row, and the line
    // after the loop closes it.
    out.line("    config.policy = host::ContentSecurityPolicy({");
    for (auto const& directive : config.at("security").at("csp")) {
        auto parts = directive.get<std::vector<std::string>>();
        // The first element is the directive's name and is read below, so an empty array must stop
        // here. A name without sources is fine and gives an empty list.
        if (parts.empty())
            throw std::runtime_error("an empty directive in the security policy");
        std::vector<std::string> sources;
        // Starts at 1 to skip the name. Duplicates are dropped again here, because two
        // placeholders, or a placeholder and a written source, can give the same origin. For
        // example ["connect-src", "'self'", "$providers"] becomes the name followed by 'self' and
        // the providers' HTTPS origins.
        for (size_t i = 1; i < parts.size(); ++i)
            for (auto& source : expand_source(parts[i], endpoints))
                add_unique(sources, std::move(source));
        std::string list;
        for (auto const& source : sources)
            list += (list.empty() ? "" : ", ") + literal(source);
        out.line("        { " + literal(parts[0]) + ", { " + list + " } },");
    }
    out.line("    });");

    auto const& build = config.at("build");
    // The two values are emitted by position, so their order must match what config.build takes.
    out.line("    config.build = { " + literal(build.at("frontendDist").get<std::string>()) + ", "
        + literal(build.at("devUrl").get<std::string>()) + " };");
    for (auto const& icon : config.at("bundle").at("icon")) {
        auto name = icon.get<std::string>();
        // The name is resolved against the configuration folder for this test, but is emitted as
        // written.
        if (!std::filesystem::exists(config_dir / name))
            throw std::runtime_error("a bundle icon is missing: " + name);
        out.line("    config.bundle_icons.push_back(" + literal(name) + ");");
    }

    // The plugins section and its updater are both optional. Without them nothing is emitted, and
    // config.updater keeps its initial value.
    if (auto plugins = config.find("plugins"); plugins != config.end() && plugins->contains("updater")) {
        // A copy, because the loop below overwrites the placeholder in place. The address in
        // endpoints is looked up only when the placeholder occurs.
        json updater = plugins->at("updater");
        for (auto& endpoint : updater.at("endpoints"))
            if (endpoint == "$updater")
                endpoint = endpoints.at("updater").at("endpoint");
        // Must follow the replacement, so that the address from the endpoints file is checked like
        // one written directly.
        check_updater(updater);
        out.line("    UpdaterSettings updater;");
        for (auto const& endpoint : updater.at("endpoints"))
            out.line("    updater.endpoints.push_back(" + literal(endpoint.get<std::string>()) + ");");
        out.line("    updater.pubkey = " + literal(updater.at("pubkey").get<std::string>()) + ";");
        // The pointer reaches through two levels at once; when the path is absent the result is an
        // empty string.
        out.line("    updater.windows_install_mode = "
            + literal(updater.value("/windows/installMode"_json_pointer, std::string())) + ";");
        out.line("    config.updater = std::move(updater);");
    }
    out.line("    return config;");
    out.line("}");
    out.line("");

    auto icon = read_icon(config_dir / config.at("bundle").at("defaultWindowIcon").get<std::string>());
    out.line("std::span<std::uint8_t const> default_window_icon_rgba()");
    out.line("{");
    // The array is static because the returned span points into it. The literals of 64 bytes each
    // join into one, which ends in an extra null byte, so the length is written out from the
    // icon's size instead of taken from the array.
    out.line("    static char const PIXELS[] =");
    write_bytes(out, std::string_view(reinterpret_cast<char const*>(icon.data()), icon.size()));
    out.line("    return { reinterpret_cast<std::uint8_t const*>(PIXELS), " + std::to_string(icon.size()) + " };");
    out.line("}");
    out.line("");
    out.line("}");
    // An unchanged text leaves the file and its time stamp alone.
    out.write_if_changed(output);
}

}

// Exits with 2 for a wrong call and 1 for a failed check, so the build stops in both cases. The
// JSON library's exceptions derive from std::exception and end up in the same handler.
int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: generate_config CONFIG_JSON ENDPOINTS_JSON CONFIG_DIR OUTPUT_CPP\n";
        return 2;
    }
    try {
        generate(argv[1], argv[2], argv[3], argv[4]);
    } catch (std::exception const& error) {
        std::cerr << "generate_config: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
