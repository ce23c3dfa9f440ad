<?xml version="1.0"?>
<!-- str: tokenize, split, replace, padding, concat, align -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:str="http://exslt.org/strings" exclude-result-prefixes="str">
  <xsl:output method="xml" encoding="UTF-8"/>
  <xsl:template match="/">
    <strings>
      <xsl:for-each select="/staff/person">
        <person id="{@id}">
          <xsl:for-each select="str:tokenize(@tags, ',')"><tag><xsl:value-of select="."/></tag></xsl:for-each>
          <xsl:for-each select="str:split(., ' ')"><part><xsl:value-of select="."/></part></xsl:for-each>
          <xsl:for-each select="str:tokenize(@start, '-')"><n><xsl:value-of select="."/></n></xsl:for-each>
          <padded><xsl:value-of select="str:align(@salary, str:padding(8, '.'), 'right')"/></padded>
        </person>
      </xsl:for-each>
      <replaced><xsl:value-of select="str:replace('HR and IT and Sales', 'and', '&amp;')"/></replaced>
      <joined><xsl:value-of select="str:concat(/staff/person/@id)"/></joined>
      <split-chars><xsl:for-each select="str:split('abc', '')"><c><xsl:value-of select="."/></c></xsl:for-each></split-chars>
    </strings>
  </xsl:template>
</xsl:stylesheet>
