<?xml version="1.0"?>
<!-- math: max, min, highest, lowest, abs, sqrt, power -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:math="http://exslt.org/math" exclude-result-prefixes="math">
  <xsl:output method="xml" omit-xml-declaration="yes"/>
  <xsl:template match="/">
    <salaries max="{math:max(//@salary)}" min="{math:min(//@salary)}"
              abs="{math:abs(math:min(//@salary) - math:max(//@salary))}"
              sqrt="{math:sqrt(math:max(//@salary))}" power="{math:power(2, 10)}"
              empty-max="{math:max(//@missing)}">
      <xsl:for-each select="math:highest(//person/@salary)"><highest id="{../@id}"/></xsl:for-each>
      <xsl:for-each select="math:lowest(//person/@salary)"><lowest id="{../@id}"/></xsl:for-each>
    </salaries>
  </xsl:template>
</xsl:stylesheet>
