// The help Markdown of a transitive component-version with one CVE-linked vulnerability in the
// composition workflow, as rendered with empty link bases. The component: artifact lib-b 2.0,
// direct dependency app-a 1.0, short term 2.1.0, direct-dependency long term 1.4.0, one tree
// grp:app-a:1.0 > grp:lib-b:2.0; the vulnerability: MRVA-2022-0001 (CVE-2022-0001), "Code
// injection", Critical, CWE-94, solution "Upgrade to 2.1.0.".
#pragma once

#include <string_view>

namespace ostravel::testing {

inline constexpr std::string_view kWorkedExample = R"golden(
## Upgrade Guidance


### Upgrade Guidance for Direct dependency

| **Affected Direct Dependency**  | **Recommended short term version** | **Recommended long term version** |
| :--- | :--- | :--- |
| app-a 1.0  | Not available  | 1.4.0 |

### Upgrade Guidance for Transitive dependency

| **Affected Transitive Dependency**  | **Recommended short term version** | **Recommended long term version** |
| :--- | :--- | :--- |
| lib-b 2.0  | 2.1.0  | Not available |





## Description
Input reaches an evaluator.

## Vulnerabilities(MRVA,CVE)
:red_circle: [MRVA-2022-0001](/vulnerabilities/mrva/MRVA-2022-0001)([CVE-2022-0001](/vuln/detail/CVE-2022-0001)) - Code injection


## Solution
Upgrade to 2.1.0.



## Dependency tree
- grp:app-a:1.0
    - grp:lib-b:2.0


## References
* Common Weakness Enumeration: [CWE-94](/data/definitions/94.html)

)golden";

}  // namespace ostravel::testing
