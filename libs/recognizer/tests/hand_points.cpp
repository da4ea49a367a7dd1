/*
 * Reads a text file line by line into a map from the first word of each line to the points made of
 * the numbers after it.
 */
#include "hand_points.hpp"

#include <cstddef>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zyk::test {

std::map<std::string, std::vector<point2d>> hand_points(const std::string& picture)
{
    const std::string path = std::string(ZYK_TEST_DATA_DIR) + "/" + picture + "_points.txt";
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("Cannot read " + path);
    }
    std::map<std::string, std::vector<point2d>> points;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        if (!(words >> name) || name.front() == '#') {
            continue;
        }
        std::vector<float> numbers;
        float v = 0.0f;
        while (words >> v) {
            numbers.push_back(v);
        }
        // A non-number ends the loop above early with eof unset, so "a 1 2 ? 4" is refused
        // although 1 and 2 make a pair.
        if (numbers.empty() || numbers.size() % 2 != 0 || !words.eof()) {
            throw std::runtime_error(path + ": the points of " + name + " are not pairs of numbers");
        }
        // A name on several lines gathers their points in file order.
        std::vector<point2d>& list = points[name];
        for (std::size_t i = 0; i < numbers.size(); i += 2) {
            list.push_back({numbers[i], numbers[i + 1]});
        }
    }
    return points;
}

} // namespace zyk::test
