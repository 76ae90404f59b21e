/*
 * Checks that with_site_origin swaps the origin in a script's single origin line and leaves the
 * rest alone. It throws std::invalid_argument both for an origin that is_plain_origin refuses and
 * for a script without exactly one well-formed origin line. The last test looks at the embedded
 * script itself, which must already carry this build's origin.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "build_settings.hpp"
#include "config/asset_table.hpp"
#include "config/site_origin_script.hpp"

namespace mv {
namespace {

const std::string SCRIPT =
    "export const A = 1;\n"
    "export const SITE_ORIGIN = 'https://www.mivora.example';\n"
    "export const B = 'x';\n";

TEST(SiteOriginScript, TheBuildSettingReplacesTheDefaultAndNothingElse) {
  EXPECT_EQ(with_site_origin(SCRIPT, "https://www.other.test:8443"),
            "export const A = 1;\n"
            "export const SITE_ORIGIN = 'https://www.other.test:8443';\n"
            "export const B = 'x';\n");
}

TEST(SiteOriginScript, OnlyAPlainHttpsOriginGetsIntoTheScript) {
  for (const char* good : {"https://www.mivora.example", "https://localhost:47443", "https://a-b.c"}) {
    EXPECT_TRUE(is_plain_origin(good)) << good;
  }
  // A quote or line break would end the string literal in the script and let the rest run as code.
  // Ports need digits, and six are too many, while the five of 47443 above pass.
  for (const char* bad : {"", "https://", "http://www.mivora.example", "https://www.mivora.example/",
                          "https://x';alert(1);'", "https://x\nexport", "https://host:", "https://host:123456",
                          "https://user@host", "https://host:80a", "https://:443"}) {
    EXPECT_FALSE(is_plain_origin(bad)) << bad;
    EXPECT_THROW(with_site_origin(SCRIPT, bad), std::invalid_argument) << bad;
  }
}

TEST(SiteOriginScript, AScriptWithoutExactlyOneOriginLineFailsTheBuild) {
  // No origin line, two of them, and one whose literal is broken by a newline; the origin passed
  // in is valid, so the throw comes from the script.
  for (const std::string& script : {std::string("export const X = 1;\n"), SCRIPT + SCRIPT,
                                    std::string("export const SITE_ORIGIN = 'https://a\n';\n")}) {
    EXPECT_THROW(with_site_origin(script, "https://a.test"), std::invalid_argument) << script;
  }
}

TEST(SiteOriginScript, TheEmbeddedServiceClientNamesThisBuildsSite) {
  const auto served = embedded_assets().get(SITE_ORIGIN_SCRIPT);
  ASSERT_TRUE(served.has_value());
  EXPECT_NE(served->find(std::string(SITE_ORIGIN_LINE) + build::SITE_ORIGIN + "';\n"), std::string::npos);
}

}  // namespace
}  // namespace mv
