# Starts a fuzz run's working corpus afresh from the committed seeds.
# Usage: cmake -DSEEDS=<seed dir> -DWORK=<work dir> -P prepare-work.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB seed_files ${SEEDS}/*)
file(COPY ${seed_files} DESTINATION ${WORK}/corpus)
