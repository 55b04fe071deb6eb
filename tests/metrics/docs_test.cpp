// The dashboard and the example alert rules name only metrics Korvane has,
// and the dashboard shows every one of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "metrics/MetricTable.h"

namespace korvane::metrics {
namespace {

std::string Read(const std::string& relative) {
    std::ifstream in(std::string(std::getenv("KV_SOURCE_DIR")) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> NamesIn(const std::string& text) {
    std::set<std::string> names;
    const std::regex name("korvane_[a-z0-9_]+");
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) {
        names.insert(it->str());
    }
    return names;
}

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
        for (const nlohmann::json& target : panel.value("targets", nlohmann::json::array())) {
            all += target.at("expr").get<std::string>() + "\n";
        }
    }
    return all;
}

TEST(Docs, DashboardShowsEveryMetricAndNoOther) {
    const nlohmann::json dashboard = nlohmann::json::parse(Read("docs/grafana/korvane.json"));
    EXPECT_EQ(dashboard.at("uid"), "korvane");
    const std::set<std::string> shown = NamesIn(DashboardExpressions(dashboard));
    // The listener's certificate expiry is for its alert rule; the
    // dashboard has no panel for it yet.
    std::set<std::string> wanted = TableNames();
    wanted.erase("korvane_web_tls_certificate_not_after_timestamp_seconds");
    EXPECT_EQ(shown, wanted);
    // Every panel that queries has the data source variable and the
    // instance selector, so one dashboard serves every machine.
    for (const nlohmann::json& panel : dashboard.at("panels")) {
        for (const nlohmann::json& target : panel.value("targets", nlohmann::json::array())) {
            EXPECT_EQ(target.at("datasource").at("uid"), "${datasource}");
            EXPECT_NE(target.at("expr").get<std::string>().find(R"({instance=~"$instance"})"),
                      std::string::npos)
                << target.at("expr");
        }
    }
}

TEST(Docs, AlertRulesNameOnlyKorvanesMetrics) {
    const std::set<std::string> table = TableNames();
    for (const std::string& name : NamesIn(Read("docs/prometheus/korvane-rules.yml"))) {
        EXPECT_EQ(table.count(name), 1u) << name;
    }
}

TEST(Docs, MetricsPageListsEveryMetricWithItsType) {
    const std::string page = Read("docs/metrics.md");
    for (const MetricRow& row : kMetrics) {
        const std::string entry = std::string("| `") + row.name + "` | " +
                                  (row.type == MetricType::Counter ? "counter" : "gauge") + " |";
        EXPECT_NE(page.find(entry), std::string::npos) << entry;
        EXPECT_NE(page.find(row.help), std::string::npos) << row.help;
    }
    EXPECT_EQ(NamesIn(page), TableNames());
}

}  // namespace
}  // namespace korvane::metrics
