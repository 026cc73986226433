#!/usr/bin/env bash
# Every file the documents name exists: paths in README.md, CONTRIBUTING.md, CHANGELOG.md and
# docs/ (as "src/net/url.h", or below src/ as "net/url.h"), so a moved file cannot leave a
# note pointing at nothing. Usage: doc_paths_test.sh SOURCE_ROOT
set -uo pipefail
root=${1:?usage: doc_paths_test.sh SOURCE_ROOT}
cd "$root" || exit 1
missing=0
while IFS=: read -r document path; do
  path=${path%.}
  [[ -e "$path" || -e "src/$path" || -e "tests/$path" ]] && continue
  echo "$document names $path, which does not exist"
  missing=$((missing + 1))
done < <(grep -oE '(src|tests|scripts|bench|docs|cmake|platform|net|engine|launcher|updater|publisher|support)/[A-Za-z0-9_./-]+\.(h|cpp|sh|md|json|cmake|mjs|py|supp)(\.in)?' \
           README.md CONTRIBUTING.md CHANGELOG.md docs/*.md docs/formats/*.md | sort -u)
echo "$missing missing"
[[ $missing -eq 0 ]]
