#pragma once
// The arguments of a sequencing run with fixed ids, and the small two-species reference database
// that the command's tests classify against.
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/krakenuniq/fixtures.hpp"

namespace brinewell::testing {

inline const std::string run_pid = "11111111-2222-4333-8444-555555555555";
inline const std::string run_uid = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
inline const std::string run_oid = "01234567-89ab-4cde-8f01-23456789abcd";
inline const std::string run_sid = "fedcba98-7654-4321-8fed-cba987654321";
inline const std::string run_rid = "99999999-8888-4777-8666-555555555555";
inline const std::set<std::string> run_ids = {run_pid, run_uid, run_oid, run_sid, run_rid};

inline nlohmann::json args_for(const std::vector<std::string>& files) {
  return {{"file_paths", files}, {"processed_data_id", run_pid}, {"raw_data_id", run_rid}, {"user_id", run_uid},
          {"org_id", run_oid},   {"sample_id", run_sid}};
}

// root 1 -> genus 2 -> species 562 (k-mer AAAAC) and 561 (k-mer CCCCA).
inline TinyDatabase small_database() {
  TinyDatabase db;
  db.kmers = {{"AAAAC", 562}, {"CCCCA", 561}};
  db.taxonomy_lines = {"1\t1\troot\tno rank", "2\t1\tGenus\tgenus", "562\t2\tSpecies one\tspecies",
                       "561\t2\tSpecies two\tspecies"};
  db.count_lines = {"562\t4", "561\t2"};
  return db;
}

}  // namespace brinewell::testing
