#pragma once
// A data folder in which the designed Parakeet CTC package is the active model, for the runs of
// the real program (the road tests and the dictation bench).

#include "core/config.h"
#include "parakeet_fixture.h"
#include "pulse_server.h"
#include "test_support.h"

#include <filesystem>
#include <string>

namespace parlivo::test {

// Pads the designed CTC package to the names and sizes that make a package count as complete: a
// long documentation text inside the model, its weights in "model.onnx_data" with a sparse tail,
// and trailing blanks after the tokenizer's JSON.
inline bool pad_ctc_package(const std::filesystem::path& package) {
  const std::string script =
      "import onnx,sys,os\n"
      "p=sys.argv[1]\n"
      "m=onnx.load(os.path.join(p,'model.onnx'))\n"
      "m.doc_string='x'*4200000\n"
      "onnx.save(m,os.path.join(p,'model.onnx'),save_as_external_data=True,all_tensors_to_one_file=True,"
      "location='model.onnx_data',size_threshold=512)\n"
      "os.remove(os.path.join(p,'model.onnx.data'))\n"
      "t=os.path.join(p,'tokenizer.json')\n"
      "open(t,'a').write(' '*420000)\n"
      "d=os.path.join(p,'model.onnx_data')\n"
      "os.truncate(d,max(os.path.getsize(d),2475958276))\n";
  return run_command({"python3", "-c", script, package.string()}) == 0;
}

// The package in the data folder's models folder and a finished onboarding that dictates in
// English (the package's only language) with F8. The package always says "Olá mundo".
inline bool write_ctc_data_folder(const std::filesystem::path& data, AppConfig config = {}) {
  const auto package = data / "models" / "parakeet-ctc-0.6b";
  std::filesystem::create_directories(package.parent_path());
  if (!make_package(package, "ctc") || !pad_ctc_package(package)) return false;
  config.onboarding_complete = true;
  config.language = "en";
  config.shortcut = "F8";
  config.preferred_model_id = "parakeet-ctc-0.6b";
  write_file(data / "config.json", format_app_config(config));
  return true;
}

}  // namespace parlivo::test
