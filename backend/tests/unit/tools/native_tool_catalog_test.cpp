/*
 * Checks the list of native tools offered to the model against the registry and the executor
 * behind it. The catalog from get_native_tools() is a JSON object with "os" and "tools", while
 * native_tool_definitions() gives typed definitions. The tests look names up in both, find the arm
 * for a name, and run offered tools through the desktop fixture. The tests share no state, since
 * each one fetches its own catalog or definitions.
 */
#include "commands/tools/native_tool_catalog.h"

#include "commands/tools/native_tool_registry.h"
#include "desktop_tool_fixture.h"

#include <gtest/gtest.h>

namespace kesmor::tools {
namespace {

using nlohmann::json;

TEST(NativeToolCatalogTest, OffersOnlyToolsThatAreRegisteredAndRunHere)
{
    auto catalog = get_native_tools().value();
    EXPECT_EQ(catalog.at("os"), "linux");
    ASSERT_FALSE(catalog.at("tools").empty());
    testing::DesktopToolFixture fixture;
    // One message is waiting, so a mail tool called with no arguments meets a mailbox that is not
    // empty.
    fixture.mail_store.inbox.push_back({ { "id", "Assunto", "ana@example.org", "2024-03-01 12:00" }, {} });
    for (auto const& tool : catalog.at("tools")) {
        auto name = tool.at("name").get<std::string>();
        EXPECT_TRUE(is_registered_native_tool(name)) << name;
        auto const* arm = find_native_tool_arm(name);
        // Stops the test here, because the next line reads through the pointer.
        ASSERT_NE(arm, nullptr) << name;
        EXPECT_EQ(arm->state, ArmState::Ready) << name;
        // The executor runs it: whatever it answers, it is the body's own
        // (the desktop tools find no desktop in this context).
        auto result = fixture.run(name, std::string("{}"));
        // Success is accepted as it is. An error must be one of three kinds: a missing argument, a
        // request to provide one, or the tool's own "not available here". Any other text fails the
        // test and is printed with the tool's name.
        if (!result.ok())
            EXPECT_TRUE(result.error().message.starts_with("Missing") || result.error().message.starts_with("Provide")
                || result.error().message == name + " is not available here")
                << name << ": " << result.error().message;
    }
}

TEST(NativeToolCatalogTest, OffersTheDesktopToolsOfThisSystem)
{
    auto catalog = get_native_tools().value();
    std::vector<std::string> names;
    for (auto const& tool : catalog.at("tools"))
        names.push_back(tool.at("name"));
    // Only presence is checked, so the order of these names and further tools in the list do not
    // matter.
    for (auto offered : { "shell_bash", "process_list", "process_kill", "app_launch", "clipboard_read",
             "clipboard_write", "send_notification", "run_python" })
        EXPECT_NE(std::find(names.begin(), names.end(), offered), names.end()) << offered;
}

TEST(NativeToolCatalogTest, FileToolsComeFirstInTheirOrder)
{
    auto tools = get_native_tools().value().at("tools");
    std::vector<std::string> names;
    for (auto const& tool : tools)
        names.push_back(tool.at("name"));
    std::vector<std::string> file_tools
        = { "list_directory", "read_file", "write_file", "get_special_folder", "get_user_folders", "search_files" };
    // The next line reads six names from the start, so a shorter list has to end the test first.
    ASSERT_GE(names.size(), file_tools.size());
    EXPECT_EQ(std::vector(names.begin(), names.begin() + 6), file_tools);
}

TEST(NativeToolCatalogTest, DescribesTheToolsOfThisSystem)
{
    auto definitions = native_tool_definitions();
    std::vector<std::string> names;
    for (auto const& definition : definitions)
        names.push_back(definition.name);
    // The shell is bash; tools of another system and the ones the web tier
    // calls itself are never offered.
    EXPECT_NE(std::find(names.begin(), names.end(), "shell_bash"), names.end());
    for (auto absent : { "shell_powershell", "shell_cmd", "registry_read", "render_chart", "read_file_base64",
             "read_pdf", "read_docx", "read_xlsx", "run_applescript" })
        EXPECT_EQ(std::find(names.begin(), names.end(), absent), names.end()) << absent;
    // An exact count: adding or removing a definition means changing this number as well.
    EXPECT_EQ(definitions.size(), 27u);
    for (auto const& definition : definitions) {
        auto const* arm = find_native_tool_arm(definition.name);
        ASSERT_NE(arm, nullptr) << definition.name;
        // Looser than the Ready demanded of the catalog: a definition may have an arm in another
        // state, as long as it belongs to this system.
        EXPECT_NE(arm->state, ArmState::NotOnThisSystem) << definition.name;
    }
}

TEST(NativeToolCatalogTest, SchemasSerialiseWithOrderedKeys)
{
    auto definitions = native_tool_definitions();
    auto find = [&](std::string_view name) {
        // Goes through the definition's own JSON conversion, so the dumps below also pin the key
        // names it writes.
        return json(*std::find_if(definitions.begin(), definitions.end(), [&](auto const& d) { return d.name == name; }));
    };
    // nlohmann::json keeps object keys sorted, hence "description", "inputSchema", "name" whatever
    // order the fields were set in.
    EXPECT_EQ(find("get_user_folders").dump(),
        R"j({"description":"Get all user special folders at once (Desktop, Documents, Downloads, Pictures, Music, )j"
        R"j(Videos, Home)","inputSchema":{"properties":{},"type":"object"},"name":"get_user_folders"})j");
    EXPECT_EQ(find("send_email").at("inputSchema").at("properties").at("attachments").dump(),
        R"({"description":"Array of file paths to attach","items":{"type":"string"},"type":"array"})");
    // Sorting applies to keys only: "content" precedes "path" among the properties, but the
    // "required" array keeps its given order, path first.
    EXPECT_EQ(find("write_file").at("inputSchema").dump(),
        R"({"properties":{"content":{"description":"Content to write","type":"string"},)"
        R"("path":{"description":"File path to write","type":"string"}},"required":["path","content"],"type":"object"})");
    // Two separately built catalogs must give the same bytes.
    EXPECT_EQ(get_native_tools().value().dump(), get_native_tools().value().dump());
}

}
}
