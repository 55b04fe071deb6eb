// The dashboard and the example alert rules name only metrics Korvane has,
// and the dashboard shows every one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "metrics/MetricTable.h"

namespace korvane::metrics {
namespace {

// The path is relative to the directory in KV_SOURCE_DIR, which must be set before these tests
// run. A file that cannot be opened gives an empty string here, not an error, so a wrong path
// shows up only in what the caller does with the text.
std::string Read(const std::string& relative) {
    std::ifstream in(std::string(std::getenv("KV_SOURCE_DIR")) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The match is greedy and ends at the first character outside lower-case letters, digits and
// underscores: "korvane_module_up{module=" yields korvane_module_up. The text is scanned whole,
// prose included, and a name used several times counts once.
std::set<std::string> NamesIn(const std::string& text) {
    std::set<std::string> names;
    const std::regex name("korvane_[a-z0-9_]+");
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) {
        names.insert(it->str());
    }
    return names;
}

// Gives the same sorted set type as NamesIn, so the two compare directly, whatever the order of
// the table.
std::set<std::string> TableNames() {
    std::set<std::string> names;
    for (const MetricRow& row : kMetrics) {
        names.insert(row.name);
    }
    return names;
}

// Every expression of every panel, in order.
std::string DashboardExpressions(const nlohmann::json& dashboard) {
    std::string all;
    for (const nlohmann::json& panel : dashboard.at("panels")) {
        // A panel without "targets" contributes nothing instead of throwing. Only the top level of
        // "panels" is walked, so a panel nested inside another is not seen.
        for (const nlohmann::json& target : panel.value("targets", nlohmann::json::array())) {
            // The line break keeps a metric name at the end of one expression from running into
            // the start of the next.
            all += target.at("expr").get<std::string>() + "\n";
        }
    }
    return all;
}

TEST(Docs, DashboardShowsEveryMetricAndNoOther) {
    const nlohmann::json dashboard = nlohmann::json::parse(Read("docs/grafana/korvane.json"));
    EXPECT_EQ(dashboard.at("uid"), "korvane");
    const std::set<std::string> shown = NamesIn(DashboardExpressions(dashboard));
    // Equality checks both directions: a table metric that no panel queries fails, and so does a
    // queried name the table lacks.
    EXPECT_EQ(shown, TableNames());
    // Every panel that queries has the data source variable and the
    // instance selector, so one dashboard serves every machine.
    for (const nlohmann::json& panel : dashboard.at("panels")) {
        for (const nlohmann::json& target : panel.value("targets", nlohmann::json::array())) {
            EXPECT_EQ(target.at("datasource").at("uid"), "${datasource}");
            // The instance matcher has to come last, right before the closing brace: {module="x",
            // instance=~"$instance"} passes, {instance=~"$instance", module="x"} does not. The
            // leading brace or comma rules out a longer label that merely ends in "instance".
            EXPECT_TRUE(std::regex_search(target.at("expr").get<std::string>(),
                                          std::regex(R"([{,] ?instance=~"\$instance"\})")))
                << target.at("expr");
        }
    }
}

TEST(Docs, AlertRulesNameOnlyKorvanesMetrics) {
    const std::set<std::string> table = TableNames();
    // One direction only: a metric without an alert is fine.
    for (const std::string& name : NamesIn(Read("docs/prometheus/korvane-rules.yml"))) {
        EXPECT_EQ(table.count(name), 1u) << name;
    }
}

// Every alert says what is wrong and where the guide tells what to do, names
// the Korvane it is about (except the watchers', which are about Prometheus
// and Alertmanager), and never prints a value as it comes ("3.003 times").
TEST(Docs, EveryAlertIsDescribedAndLinkedToItsGuideSection) {
    const YAML::Node rules = YAML::LoadFile(std::string(std::getenv("KV_SOURCE_DIR")) +
                                            "/docs/prometheus/korvane-rules.yml");
    const std::string guide = Read("docs/guide.md");
    // Matches a bare {{ $value }}, with or without trim dashes, but not one piped through a
    // formatter, such as {{ $value | humanize }}.
    const std::regex rawValue(R"(\{\{-?\s*\$value\s*-?\}\})");
    std::size_t alerts = 0;
    for (const YAML::Node& group : rules["groups"]) {
        const bool korvanes = group["name"].as<std::string>() == "korvane";
        for (const YAML::Node& rule : group["rules"]) {
            // Rules without an "alert" key, such as recording rules, carry none of these
            // annotations.
            if (!rule["alert"]) {
                continue;
            }
            ++alerts;
            const std::string name = rule["alert"].as<std::string>();
            SCOPED_TRACE(name);
            const YAML::Node annotations = rule["annotations"];
            for (const char* key : {"summary", "description", "runbook_url"}) {
                // Stops the whole test, because converting a missing node to a string below would
                // throw.
                ASSERT_TRUE(annotations[key]) << key;
                const std::string text = annotations[key].as<std::string>();
                EXPECT_FALSE(text.empty()) << key;
                EXPECT_FALSE(std::regex_search(text, rawValue)) << key << ": " << text;
            }
            // The link's anchor is the alert name in lower case: KorvaneUnreachable needs
            // docs/guide.md#korvaneunreachable.
            std::string anchor = name;
            std::transform(anchor.begin(), anchor.end(), anchor.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            EXPECT_EQ(annotations["runbook_url"].as<std::string>(), "docs/guide.md#" + anchor);
            // The line breaks on both sides demand a third-level heading that is exactly the alert
            // name, not one that only begins with it.
            EXPECT_NE(guide.find("\n### " + name + "\n"), std::string::npos)
                << "no section in the guide";
            EXPECT_TRUE(rule["labels"]["severity"]);
            if (korvanes) {
                EXPECT_NE(
                    rule["expr"].as<std::string>().find("group_left(installation, identity, host)"),
                    std::string::npos)
                    << "the installation's labels are joined";
            }
        }
    }
    // Without this the test would pass when the loops found no alert at all.
    EXPECT_GT(alerts, 0u);
}

// While a Korvane does not answer, Alertmanager holds back every alert about
// its installation behind KorvaneUnreachable, and none of the watchers'.
TEST(Docs, AlertsAboutAnUnreachableKorvaneAreHeldBack) {
    const std::string source = std::getenv("KV_SOURCE_DIR");
    const YAML::Node config = YAML::LoadFile(source + "/docs/alertmanager/korvane.yml");
    ASSERT_EQ(config["inhibit_rules"].size(), 1u);
    const YAML::Node inhibit = config["inhibit_rules"][0];
    EXPECT_EQ(inhibit["source_matchers"][0].as<std::string>(),
              R"(alertname = "KorvaneUnreachable")");
    std::smatch matcher;
    // Kept in a named variable because the match results point into this string and are read after
    // the match.
    const std::string target = inhibit["target_matchers"][0].as<std::string>();
    ASSERT_TRUE(std::regex_match(target, matcher, std::regex(R"re(alertname =~ "(.*)")re")));
    const std::regex held(matcher[1].str());  // anchored, as Alertmanager anchors it
    const YAML::Node rules = YAML::LoadFile(source + "/docs/prometheus/korvane-rules.yml");
    for (const YAML::Node& group : rules["groups"]) {
        const bool korvanes = group["name"].as<std::string>() == "korvane";
        for (const YAML::Node& rule : group["rules"]) {
            if (!rule["alert"]) {
                continue;
            }
            const std::string name = rule["alert"].as<std::string>();
            // Checked both ways: a new alert in the "korvane" group fails until the pattern covers
            // it, and a pattern wide enough to take in KorvaneUnreachable or another group's alert
            // fails too.
            EXPECT_EQ(std::regex_match(name, held), korvanes && name != "KorvaneUnreachable")
                << name;
        }
    }
}

TEST(Docs, MetricsPageListsEveryMetricWithItsType) {
    const std::string page = Read("docs/metrics.md");
    for (const MetricRow& row : kMetrics) {
        // Builds the start of a table row, name then type, so the page must keep this column order
        // and spacing; the help text may stand anywhere but must match word for word.
        const std::string entry = std::string("| `") + row.name + "` | " +
                                  (row.type == MetricType::Counter ? "counter" : "gauge") + " |";
        EXPECT_NE(page.find(entry), std::string::npos) << entry;
        EXPECT_NE(page.find(row.help), std::string::npos) << row.help;
    }
    // The loop finds metrics the page lacks; this also catches names left on the page after a
    // metric is renamed or removed.
    EXPECT_EQ(NamesIn(page), TableNames());
}

}  // namespace
}  // namespace korvane::metrics
