// The adapter's state record (the "data" section of the state document) and every record below
// it. Each record declares its fields once (Fields()); that list drives JSON decoding and encoding
// and the adapter model's walk. The records carry no behaviour besides their description
// operations, which return fixed texts and never read the record. Texts are text::Str: a state
// loaded from a document borrows them from the document's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/field.h"
#include "text/str.h"

namespace ostravel::state {

// A place in a file.
struct SARIFLocation {
  // As a text::Str, FilePath in a state loaded with KeepDocument points into the document's text.
  // It stays valid only while some record still keeps that document.
  text::Str FilePath;
  // The table text for int64_t is "int". Under omitempty a zero line is left out of the saved
  // document, and a location read back without it decodes to 0 again.
  int64_t StartLine = 0;

  std::string FilePathDesc() const { return "File path of the SARIF issue"; }
  std::string StartLineDesc() const { return "Start line of the SARIF issue"; }

  static constexpr std::string_view TypeName = "state.SARIFLocation";
  // Each entry gives the declared name, the raw JSON tag, the raw state tag (empty here), the
  // member and its description operation. The table keeps entries in this order with tags unsplit,
  // so reordering them reorders both the JSON output and the walk's fields.
  static constexpr auto Fields() {
    using R = SARIFLocation;
    return std::tuple{
        json::Field{"FilePath", "filePath,omitempty", "", &R::FilePath, &R::FilePathDesc},
        json::Field{"StartLine", "startLine,omitempty", "", &R::StartLine, &R::StartLineDesc},
    };
  }
};

// One step of a static-analysis finding's trace.
struct SASTEvent {
  text::Str Description;
  // Location is held by value, so its table entry is the record "state.SARIFLocation" itself
  // rather than a pointer, and every event carries one.
  SARIFLocation Location;

  // The member is named Description, so its operation is DescriptionDesc. The table finds it only
  // through the pointer given in Fields(), never by name.
  std::string DescriptionDesc() const { return "Description of the SAST event"; }
  std::string LocationDesc() const { return "Location of the SAST event"; }

  static constexpr std::string_view TypeName = "state.SASTEvent";
  static constexpr auto Fields() {
    using R = SASTEvent;
    return std::tuple{
        json::Field{"Description", "description,omitempty", "", &R::Description, &R::DescriptionDesc},
        json::Field{"Location", "location,omitempty", "", &R::Location, &R::LocationDesc},
    };
  }
};

// One static-analysis finding.
struct SASTIssue {
  text::Str Key;
  text::Str Name;
  text::Str LocalEffect;
  text::Str ShortDescription;
  text::Str Description;
  text::Str Remediation;
  text::Str IssueURL;
  text::Str IssueTypeURL;
  text::Str CWE;
  text::Str Severity;
  SARIFLocation Location;
  // The table text is "[]state.SASTEvent". The element entry comes from TypeOf, which builds
  // SASTEvent's entry on first use and returns that same address to every later caller.
  std::vector<SASTEvent> Events;

  std::string KeyDesc() const { return "Key of the SAST issue"; }
  std::string NameDesc() const { return "Name of the SAST issue"; }
  std::string LocalEffectDesc() const { return "Local effect of the SAST issue"; }
  std::string ShortDescriptionDesc() const { return "Short description of the SAST issue"; }
  std::string DescriptionDesc() const { return "Description of the SAST issue"; }
  std::string RemediationDesc() const { return "Remediation for the SAST issue"; }
  std::string IssueURLDesc() const { return "URL of the SAST issue"; }
  std::string IssueTypeURLDesc() const { return "Issue type URL of the SAST issue"; }
  std::string CWEDesc() const { return "CWE associated with the SAST issue"; }
  std::string SeverityDesc() const { return "Severity of the SAST issue"; }
  std::string LocationDesc() const { return "SARIF location of the SAST issue"; }
  std::string EventsDesc() const { return "List of SAST events"; }

  static constexpr std::string_view TypeName = "state.SASTIssue";
  // All twelve members are listed, each with its own description operation, so every FieldMeta of
  // this record has a well-formed description.
  static constexpr auto Fields() {
    using R = SASTIssue;
    return std::tuple{
        json::Field{"Key", "key,omitempty", "", &R::Key, &R::KeyDesc},
        json::Field{"Name", "name,omitempty", "", &R::Name, &R::NameDesc},
        json::Field{"LocalEffect", "localEffect,omitempty", "", &R::LocalEffect, &R::LocalEffectDesc},
        json::Field{"ShortDescription", "shortDescription,omitempty", "", &R::ShortDescription,
                    &R::ShortDescriptionDesc},
        json::Field{"Description", "description,omitempty", "", &R::Description, &R::DescriptionDesc},
        json::Field{"Remediation", "remediation,omitempty", "", &R::Remediation, &R::RemediationDesc},
        json::Field{"IssueURL", "issueURL,omitempty", "", &R::IssueURL, &R::IssueURLDesc},
        json::Field{"IssueTypeURL", "issueTypeURL,omitempty", "", &R::IssueTypeURL, &R::IssueTypeURLDesc},
        json::Field{"CWE", "cwe,omitempty", "", &R::CWE, &R::CWEDesc},
        json::Field{"Severity", "severity,omitempty", "", &R::Severity, &R::SeverityDesc},
        json::Field{"Location", "location,omitempty", "", &R::Location, &R::LocationDesc},
        json::Field{"Events", "events,omitempty", "", &R::Events, &R::EventsDesc},
    };
  }
};

// One vulnerability of a component-version.
struct Vulnerability {
  text::Str Name;
  text::Str Title;
  text::Str Description;
  text::Str Severity;
  // The table reads this as "[]string", because text::Str and std::string both fill in as
  // "string".
  std::vector<text::Str> CWEs;
  text::Str AssociatedCVE;
  text::Str Solution;
  text::Str Workaround;

  std::string NameDesc() const { return "Name of the vulnerability"; }
  std::string TitleDesc() const { return "Title of the vulnerability"; }
  std::string DescriptionDesc() const { return "Description of the vulnerability"; }
  std::string SeverityDesc() const { return "Severity of the vulnerability"; }
  std::string CWEsDesc() const { return "List of CWEs associated with the vulnerability"; }
  std::string AssociatedCVEDesc() const { return "CVE associated with the vulnerability"; }
  std::string SolutionDesc() const { return "Solution for the vulnerability"; }
  std::string WorkaroundDesc() const { return "Workaround for the vulnerability"; }

  static constexpr std::string_view TypeName = "state.Vulnerability";
  static constexpr auto Fields() {
    using R = Vulnerability;
    return std::tuple{
        json::Field{"Name", "name,omitempty", "", &R::Name, &R::NameDesc},
        json::Field{"Title", "title,omitempty", "", &R::Title, &R::TitleDesc},
        json::Field{"Description", "description,omitempty", "", &R::Description, &R::DescriptionDesc},
        json::Field{"Severity", "severity,omitempty", "", &R::Severity, &R::SeverityDesc},
        json::Field{"CWEs", "cwes,omitempty", "", &R::CWEs, &R::CWEsDesc},
        json::Field{"AssociatedCVE", "associatedCVE,omitempty", "", &R::AssociatedCVE, &R::AssociatedCVEDesc},
        json::Field{"Solution", "solution,omitempty", "", &R::Solution, &R::SolutionDesc},
        json::Field{"Workaround", "workaround,omitempty", "", &R::Workaround, &R::WorkaroundDesc},
    };
  }
};

// One node of a dependency path.
struct DependencyTree {
  text::Str OriginId;

  std::string OriginIdDesc() const { return "Origin ID of the dependency tree"; }

  static constexpr std::string_view TypeName = "state.DependencyTree";
  static constexpr auto Fields() {
    using R = DependencyTree;
    return std::tuple{
        json::Field{"OriginId", "originId,omitempty", "", &R::OriginId, &R::OriginIdDesc},
    };
  }
};

// One dependency path of a component-version. A null element of DependencyTree is absent.
struct DependencyTreeMeta {
  // The type is spelled state::DependencyTree because, inside this struct, the member's own name
  // hides the record's name. Each element is std::optional of a record, which the table treats as
  // a pointer, giving "[]*state.DependencyTree".
  std::vector<std::optional<state::DependencyTree>> DependencyTree;

  std::string DependencyTreeDesc() const { return "Dependency tree of a component-version pair"; }

  static constexpr std::string_view TypeName = "state.DependencyTreeMeta";
  // Here &R::DependencyTree names the member, not the record, so the entry's member type is the
  // vector of optional records.
  static constexpr auto Fields() {
    using R = DependencyTreeMeta;
    return std::tuple{
        json::Field{"DependencyTree", "dependencyTree,omitempty", "", &R::DependencyTree,
                    &R::DependencyTreeDesc},
    };
  }
};

// One vulnerable component-version. The last five fields are derived from the origin ids while a
// report is built; they are never read from or written to the document.
struct SCAIssue {
  text::Str Name;
  text::Str Version;
  text::Str OriginID;
  // Vulnerability is held by value in the list, so the table text is "[]state.Vulnerability" with
  // no pointer step.
  std::vector<Vulnerability> Vulnerabilities;
  text::Str ShortTerm;
  text::Str LongTerm;
  // Under omitempty a false IsDirect is left out on save and reads back as false. The document
  // cannot tell an explicit false from an absent field.
  bool IsDirect = false;
  text::Str DirectDependencyShortTerm;
  text::Str DirectDependencyLongTerm;
  // The JSON key ends in "ID" while the member name ends in "Id". The document and the table's
  // JSONTag carry the key; FieldMeta.Name keeps the member name.
  text::Str DirectDependencyOriginId;
  text::Str MaxSeverity;
  text::Str ComponentURL;
  // Both lists hold optional records, so the table texts are "[]*state.SARIFLocation" and
  // "[]*state.DependencyTreeMeta", and a null element decodes as an empty optional.
  std::vector<std::optional<SARIFLocation>> Locations;
  std::vector<std::optional<DependencyTreeMeta>> DependencyTrees;
  // These five carry the JSON tag "-" and a null description. The table still lists them, with
  // Description None, because a record's table keeps the fields JSON skips.
  text::Str GroupId;
  text::Str ArtifactId;
  text::Str VersionId;
  text::Str DirectDependencyArtifactId;
  text::Str DirectDependencyVersionId;

  std::string NameDesc() const { return "Name of the SCA component"; }
  std::string VersionDesc() const { return "Version of the SCA component"; }
  std::string OriginIDDesc() const { return "Origin ID of the SCA component"; }
  std::string VulnerabilitiesDesc() const {
    return "List of vulnerabilities associated with the SCA component";
  }
  std::string ShortTermDesc() const {
    return "Short term upgrade guidance associated with the SCA component";
  }
  std::string LongTermDesc() const { return "Long term upgrade guidance associated with the SCA component"; }
  std::string IsDirectDesc() const { return "Flag to indicate if the SCA component is a direct dependency"; }
  std::string DirectDependencyShortTermDesc() const {
    return "Short term upgrade guidance associated with the direct dependency of the SCA component";
  }
  std::string DirectDependencyLongTermDesc() const {
    return "Long term upgrade guidance associated with the direct dependency of the SCA component";
  }
  std::string DirectDependencyOriginIdDesc() const {
    return "Origin ID of the direct dependency of the SCA component";
  }
  std::string MaxSeverityDesc() const {
    return "Maximum severity of the vulnerabilities associated with the SCA component";
  }
  std::string ComponentURLDesc() const { return "URL of the SCA component"; }
  std::string LocationsDesc() const { return "List of SARIF locations associated with the SCA component"; }
  std::string DependencyTreesDesc() const {
    return "List of dependency tree associated with the SCA component";
  }
  // Same text as DependencyTreesDesc; no field of this record is named DependencyTree.
  std::string DependencyTreeDesc() const {
    return "List of dependency tree associated with the SCA component";
  }

  static constexpr std::string_view TypeName = "state.SCAIssue";
  // There are nineteen entries: fourteen reach the document and five are tagged "-". The walk sees
  // all nineteen in this order.
  static constexpr auto Fields() {
    using R = SCAIssue;
    return std::tuple{
        json::Field{"Name", "name,omitempty", "", &R::Name, &R::NameDesc},
        json::Field{"Version", "version,omitempty", "", &R::Version, &R::VersionDesc},
        json::Field{"OriginID", "originID,omitempty", "", &R::OriginID, &R::OriginIDDesc},
        json::Field{"Vulnerabilities", "vulnerabilities,omitempty", "", &R::Vulnerabilities,
                    &R::VulnerabilitiesDesc},
        json::Field{"ShortTerm", "shortTerm,omitempty", "", &R::ShortTerm, &R::ShortTermDesc},
        json::Field{"LongTerm", "longTerm,omitempty", "", &R::LongTerm, &R::LongTermDesc},
        json::Field{"IsDirect", "isDirect,omitempty", "", &R::IsDirect, &R::IsDirectDesc},
        json::Field{"DirectDependencyShortTerm", "directDependencyShortTerm,omitempty", "",
                    &R::DirectDependencyShortTerm, &R::DirectDependencyShortTermDesc},
        json::Field{"DirectDependencyLongTerm", "directDependencyLongTerm,omitempty", "",
                    &R::DirectDependencyLongTerm, &R::DirectDependencyLongTermDesc},
        json::Field{"DirectDependencyOriginId", "directDependencyOriginID,omitempty", "",
                    &R::DirectDependencyOriginId, &R::DirectDependencyOriginIdDesc},
        json::Field{"MaxSeverity", "maxSeverity,omitempty", "", &R::MaxSeverity, &R::MaxSeverityDesc},
        json::Field{"ComponentURL", "componentURL,omitempty", "", &R::ComponentURL, &R::ComponentURLDesc},
        json::Field{"Locations", "locations,omitempty", "", &R::Locations, &R::LocationsDesc},
        json::Field{"DependencyTrees", "dependencyTrees,omitempty", "", &R::DependencyTrees,
                    &R::DependencyTreesDesc},
        json::Field{"GroupId", "-", "", &R::GroupId, nullptr},
        json::Field{"ArtifactId", "-", "", &R::ArtifactId, nullptr},
        json::Field{"VersionId", "-", "", &R::VersionId, nullptr},
        json::Field{"DirectDependencyArtifactId", "-", "", &R::DirectDependencyArtifactId, nullptr},
        json::Field{"DirectDependencyVersionId", "-", "", &R::DirectDependencyVersionId, nullptr},
    };
  }
};

// One issue set, as produced by one tool. A null element of SAST or SCA is absent.
struct SarifIssue {
  // ToolName and ToolVersion are borrowed texts, like every text::Str of a loaded state.
  text::Str ToolName;
  text::Str ToolVersion;
  // Elements are optional records, so the table texts are "[]*state.SASTIssue" and
  // "[]*state.SCAIssue".
  std::vector<std::optional<SASTIssue>> SAST;
  std::vector<std::optional<SCAIssue>> SCA;

  std::string ToolNameDesc() const { return "Name of the tool that generated the SARIF report"; }
  std::string ToolVersionDesc() const { return "Version of the tool that generated the SARIF report"; }
  std::string SASTDesc() const { return "List of SAST issues"; }
  std::string SCADesc() const { return "List of SCA issues"; }

  static constexpr std::string_view TypeName = "state.SarifIssue";
  // Both lists are omitempty, so a tool with no findings of one kind has that key left out of the
  // saved document.
  static constexpr auto Fields() {
    using R = SarifIssue;
    return std::tuple{
        json::Field{"ToolName", "toolName,omitempty", "", &R::ToolName, &R::ToolNameDesc},
        json::Field{"ToolVersion", "toolVersion,omitempty", "", &R::ToolVersion, &R::ToolVersionDesc},
        json::Field{"SAST", "sast,omitempty", "", &R::SAST, &R::SASTDesc},
        json::Field{"SCA", "sca,omitempty", "", &R::SCA, &R::SCADesc},
    };
  }
};

// Where a section's report goes.
struct FileData {
  // Path carries the state tag "in". The table keeps that tag as given, in FieldMeta.StateTag.
  text::Str Path;

  std::string PathDesc() const { return "File path where SARIF report should be created"; }

  static constexpr std::string_view TypeName = "state.FileData";
  static constexpr auto Fields() {
    using R = FileData;
    return std::tuple{
        json::Field{"Path", "path,omitempty", "in", &R::Path, &R::PathDesc},
    };
  }
};

// The SARIF part of a workflow section. Issues is the one member written as null when absent.
struct SarifData {
  // TypeOf treats an optional list as the list itself, so this field's table text is
  // "[]state.SarifIssue", just as for a plain vector. Only the JSON form distinguishes absent from
  // empty.
  std::optional<std::vector<SarifIssue>> Issues;
  // File has a null description pointer, so its FieldMeta has Description None, unlike Issues and
  // GroupSCAIssues beside it.
  FileData File;
  bool GroupSCAIssues = false;

  std::string IssuesDesc() const {
    return "Custom type resource that can contain issue data for SARIF report generation";
  }
  std::string GroupSCAIssuesDesc() const {
    return "Flag to enable/disable Component-Version grouping for SCA Issues in SARIF report rules section";
  }

  static constexpr std::string_view TypeName = "state.SarifData";
  static constexpr auto Fields() {
    using R = SarifData;
    // The key "issues" has no omitempty, which is why Issues is written even when absent. Both
    // Issues and GroupSCAIssues carry the state tag "in".
    return std::tuple{
        json::Field{"Issues", "issues", "in", &R::Issues, &R::IssuesDesc},
        json::Field{"File", "file,omitempty", "", &R::File, nullptr},
        json::Field{"GroupSCAIssues", "groupSCAIssues,omitempty", "in", &R::GroupSCAIssues,
                    &R::GroupSCAIssuesDesc},
    };
  }
};

// Quarnel and Merrowick both hold this record. TypeOf builds one "state.Reports" entry, and the
// FieldMeta of both sections points to it.
struct Reports {
  SarifData SARIF;

  static constexpr std::string_view TypeName = "state.Reports";
  static constexpr auto Fields() {
    using R = Reports;
    // With a null description pointer, the SARIF field shows Description None in the table.
    return std::tuple{
        json::Field{"SARIF", "sarif,omitempty", "", &R::SARIF, nullptr},
    };
  }
};

// The static-analysis workflow section.
struct Quarnel {
  // The type is written as state::Reports because the member named Reports hides the record's name
  // inside this struct.
  state::Reports Reports;

  static constexpr std::string_view TypeName = "state.Quarnel";
  static constexpr auto Fields() {
    using R = Quarnel;
    return std::tuple{
        json::Field{"Reports", "reports,omitempty", "", &R::Reports, nullptr},
    };
  }
};

// The composition workflow section.
struct Merrowick {
  // Merrowick has the same shape as Quarnel but is a distinct type with its own TypeName. Each
  // section therefore gets its own table entry, and both reach the shared Reports entry.
  state::Reports Reports;

  static constexpr std::string_view TypeName = "state.Merrowick";
  static constexpr auto Fields() {
    using R = Merrowick;
    return std::tuple{
        json::Field{"Reports", "reports,omitempty", "", &R::Reports, nullptr},
    };
  }
};

// Adapter settings.
struct Adapter {
  // Home is a borrowed text carrying the state tag "in", like FileData's Path.
  text::Str Home;

  std::string HomeDesc() const { return "Home directory of the adapter"; }

  static constexpr std::string_view TypeName = "state.Adapter";
  static constexpr auto Fields() {
    using R = Adapter;
    return std::tuple{
        json::Field{"Home", "home,omitempty", "in", &R::Home, &R::HomeDesc},
    };
  }
};

// The state record under "data".
struct State {
  // The keys are "quarnel", "merrowick" and "adapter". stateWithTrellan appends "trellan" after
  // them, and its static_assert fails to compile if any key here reads as "trellan" ignoring case.
  state::Quarnel Quarnel;
  state::Merrowick Merrowick;
  // The three members are held by value, so a default State always has all three sections, empty.
  state::Adapter Adapter;

  static constexpr std::string_view TypeName = "state.State";
  static constexpr auto Fields() {
    using R = State;
    // Under omitempty, a section whose contents are all empty may be left out of "data" on save.
    // The host options under "trellan" are a separate entry and are never written from this
    // record.
    return std::tuple{
        json::Field{"Quarnel", "quarnel,omitempty", "", &R::Quarnel, nullptr},
        json::Field{"Merrowick", "merrowick,omitempty", "", &R::Merrowick, nullptr},
        json::Field{"Adapter", "adapter,omitempty", "", &R::Adapter, nullptr},
    };
  }
};

}  // namespace ostravel::state
